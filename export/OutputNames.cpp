#include "cli/OutputNames.h"

#include <filesystem>
#include <unordered_set>

namespace tarquel::scan {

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
    for (int suffix = 1; taken.contains(candidate); ++suffix) {
      candidate = stem + "-" + std::to_string(suffix);
    }
    taken.insert(candidate);
    stems.push_back(std::move(candidate));
  }
  return stems;
}

}  // namespace tarquel::scan
