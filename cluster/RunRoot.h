#pragma once
// "--root DIR": the folder every path of a run is named relative to, so that machines that
// see one archive under different mount points hash, save and report the same names.

#include <optional>
#include <string>

namespace tarquel::cluster {

// The root as given (made absolute against the working folder and normalised lexically) and
// as resolved once by realpath.
struct RunRoot {
  std::string given;
  std::string resolved;
};

// Opens folder as a root; nothing, with error set ("cannot use root 'x': ..."), when it is not
// an existing folder.
std::optional<RunRoot> OpenRunRoot(const std::string& folder, std::string& error);

// The name of path relative to root, without "." or ".." or doubled slashes; nothing when path
// lies outside it. path is normalised lexically (made absolute against the working folder,
// "." and ".." folded without looking at the disk) and tried under the root as given, then
// under the resolved root; failing both, its folder is resolved by realpath and tried under
// the resolved root. The file itself is never resolved: a link inside the archive keeps its
// own name.
std::optional<std::string> RelativeToRoot(const RunRoot& root, const std::string& path);

}  // namespace tarquel::cluster
