#pragma once
// Lists of paths separated by NUL bytes, as find -print0 writes them.

#include <istream>
#include <string>
#include <vector>

namespace tarquel::scan {

// The paths of list, each ended by a NUL byte (the last one may lack it); empty entries are
// skipped and every other byte, line feeds included, is kept.
std::vector<std::string> ReadNulSeparatedPathList(std::istream& list);

}  // namespace tarquel::scan
