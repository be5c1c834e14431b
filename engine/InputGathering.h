#pragma once
// Turning the paths a run is given into the ordered list of pictures to analyse.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarquel::engine {

// One picture to analyse. path is the text as given, or the folder as given joined with the
// entry's name by "/". A non-empty error means the input failed before decoding (a folder
// that could not be listed) and is reported as it stands. bytes is the file's size as the
// gathering saw it (0 when it saw none); it only decides which pictures start first. A picture
// found by listing a folder named in paths says which (folder, as named) and where below it
// (below, "sub/a.jpg"), so that it can be opened beneath that folder (util/FileOpening.h).
struct ScanInput {
  std::string path;
  std::string error;
  uint64_t bytes = 0;
  std::string folder = {};  // empty: the path was named itself
  std::string below = {};
};

// Something about an input worth telling, though nothing failed: path and what of it.
struct GatherWarning {
  std::string path;
  std::string message;
};

// A path holding a NUL byte cannot be opened: the system would see only the part before it.
inline constexpr const char* kNulInPathError = "the path holds a NUL byte";

// Expands paths in order. A path that is a folder (symbolic links followed) contributes its
// regular files with a picture extension, in byte order of their names; with recursive, a
// subfolder is descended at the place its name sorts to, symbolic links to folders excepted
// so that no loop can form. Any other path, existing or not, is taken as it stands: the
// decoder then reports what is wrong with it; a path holding a NUL byte is the input error
// kNulInPathError. Each picture's bytes come from the stat that tells a named path from a
// folder, or one of the folder's entry. When warnings is given it receives, in order, every
// named folder that gave no picture ("no pictures in this folder") and every link named as a
// picture inside a folder whose target is missing ("dangling link skipped").
std::vector<ScanInput> GatherInputs(const std::vector<std::string>& paths, bool recursive,
                                    std::vector<GatherWarning>* warnings = nullptr);

}  // namespace tarquel::engine
