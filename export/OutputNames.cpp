/*
 * Gives input paths unique stems in one pass over the list, and joins folder, stem and suffix into
 * the path of a saved file. An empty folder gives an empty path.
 */
#include "export/OutputNames.h"

#include <filesystem>
#include <unordered_set>

#include "export/SaveTargets.h"

namespace tarquel::exports {

std::vector<std::string> AssignOutputStems(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> taken;
  std::vector<std::string> stems;
  stems.reserve(paths.size());
  for (const std::string& path : paths) {
    std::string stem = std::filesystem::path(path).stem().string();
    if (stem.empty()) {
      stem = "picture";
    }
    std::string candidate = stem;
    // Generated names are checked against the set too: "a.jpg", "a-1.jpg", "b/a.png" give "a",
    // "a-1", "a-2".
    for (int suffix = 1; taken.contains(candidate); ++suffix) {
      candidate = stem + "-" + std::to_string(suffix);
    }
    taken.insert(candidate);
    stems.push_back(std::move(candidate));
  }
  return stems;
}

}  // namespace tarquel::exports

namespace tarquel::exports {

std::string SavePath(const std::string& folder, const std::string& stem, const char* suffix) {
  if (folder.empty()) {
    return "";
  }
  const bool hasSlash = folder.back() == '/';
  return folder + (hasSlash ? "" : "/") + stem + suffix;
}

// relative takes the stem's place, so any subfolders in it stay below folder.
std::string MirroredGridPath(const std::string& folder, const std::string& relative,
                             const char* suffix) {
  return SavePath(folder, relative, suffix);
}

}  // namespace tarquel::exports
