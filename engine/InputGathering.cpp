/*
 * Expands the named paths into one flat list, which every step appends to, so the order of the
 * arguments carries through. A stat sends folders to a recursive lister that collects entries,
 * sorts them, then emits or descends; other paths become inputs directly. Trouble with one path
 * does not stop the rest: it travels as an input with an error, or as a warning when the caller
 * asked for them.
 */
#include "engine/InputGathering.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/Text.h"

namespace tarquel::engine {

namespace {

namespace fs = std::filesystem;

struct FolderEntry {
  std::string name;
  uint64_t bytes = 0;
  bool isPictureFile = false;
  bool isRealFolder = false;  // a folder that is not reached through a symbolic link
  bool isDanglingLink = false;
};

// A folder given as "pics/" yields "pics/a.jpg", not "pics//a.jpg".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') {
    return folder + name;
  }
  return folder + "/" + name;
}

// Lists folder, which is below (empty: itself) the folder named: named.
void ListFolder(const std::string& folder, const std::string& named, const std::string& below,
                bool recursive, std::vector<ScanInput>& inputs,
                std::vector<GatherWarning>* warnings) {
  std::error_code error;
  fs::directory_iterator iterator(fs::path(folder), error);
  std::vector<FolderEntry> entries;
  for (; !error && iterator != fs::directory_iterator(); iterator.increment(error)) {
    FolderEntry entry;
    entry.name = iterator->path().filename().string();
    std::error_code statusError;
    // The regular-file test follows links, so a link to a picture counts as a picture.
    entry.isPictureFile =
        util::HasPictureExtension(entry.name) && iterator->is_regular_file(statusError);
    entry.isRealFolder =
        recursive && !iterator->is_symlink(statusError) && iterator->is_directory(statusError);
    // Looked for only when warnings is given, so the loop below may use the pointer unchecked;
    // otherwise such links are dropped silently.
    entry.isDanglingLink =
        warnings != nullptr && !entry.isPictureFile && util::HasPictureExtension(entry.name) &&
        iterator->is_symlink(statusError) && !fs::exists(iterator->path(), statusError);
    if (entry.isDanglingLink) {
      entries.push_back(std::move(entry));
      continue;
    }
    if (entry.isPictureFile) {
      const uintmax_t bytes = iterator->file_size(statusError);
      entry.bytes = statusError ? 0 : static_cast<uint64_t>(bytes);
    }
    if (entry.isPictureFile || entry.isRealFolder) {
      entries.push_back(std::move(entry));
    }
  }
  if (error) {
    // A listing that fails part-way also ends here: the entries read so far are dropped and the
    // folder becomes a single failed input.
    inputs.push_back({folder, "cannot list folder: " + error.message()});
    return;
  }
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    const std::string entryBelow = below.empty() ? entry.name : below + "/" + entry.name;
    if (entry.isDanglingLink) {
      warnings->push_back({path, "dangling link skipped"});
    } else if (entry.isPictureFile) {
      inputs.push_back({path, "", entry.bytes, named, entryBelow});
    } else {
      // named stays the same at each depth while entryBelow grows, "sub" and then "sub/a.jpg", so
      // the two always join to the picture.
      ListFolder(path, named, entryBelow, recursive, inputs, warnings);
    }
  }
}

}  // namespace

std::vector<ScanInput> GatherInputs(const std::vector<std::string>& paths, bool recursive,
                                    std::vector<GatherWarning>* warnings) {
  std::vector<ScanInput> inputs;
  for (const std::string& path : paths) {
    struct stat status {};
    const bool seen = path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0;
    if (path.find('\0') != std::string::npos) {
      inputs.push_back({path, kNulInPathError});
    } else if (seen && S_ISDIR(status.st_mode)) {
      const std::size_t before = inputs.size();
      ListFolder(path, path, "", recursive, inputs, warnings);
      // A folder that could not be listed has added its error input, so it gets no second message
      // here.
      if (warnings != nullptr && inputs.size() == before) {
        warnings->push_back({path, "no pictures in this folder"});
      }
    } else {
      const bool regular = seen && S_ISREG(status.st_mode);
      // A missing path or a pipe, say, has no useful size and gets 0.
      inputs.push_back({path, "", regular ? static_cast<uint64_t>(status.st_size) : 0});
    }
  }
  return inputs;
}

}  // namespace tarquel::engine
