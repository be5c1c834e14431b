/*
 * Both readers split the stream with std::getline, which also yields a last entry that lacks its
 * separator.
 */
#include "cli/NulPathList.h"

namespace tarquel::scan {

std::vector<std::string> ReadPathList(std::istream& list) {
  std::vector<std::string> paths;
  std::string line;
  while (std::getline(list, line)) {
    // Drops one carriage return only: "a\r\r" is kept as "a\r".
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      paths.push_back(line);
    }
  }
  return paths;
}

std::vector<std::string> ReadNulSeparatedPathList(std::istream& list) {
  std::vector<std::string> paths;
  for (std::string entry; std::getline(list, entry, '\0');) {
    if (!entry.empty()) {
      paths.push_back(entry);
    }
  }
  return paths;
}

}  // namespace tarquel::scan
