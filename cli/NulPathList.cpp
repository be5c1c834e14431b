/*
 * Reads with NUL as getline's delimiter, so a final entry without one still arrives.
 */
#include "cli/NulPathList.h"

namespace tarquel::scan {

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
