#pragma once
// The lists of paths --files-from reads: one a line, or separated by NUL bytes as find -print0
// writes them.

#include <istream>
#include <string>
#include <vector>

namespace tarquel::scan {

// The paths of a list, one a line: the line feed and a carriage return before it are
// dropped, empty lines skipped, every other byte kept.
std::vector<std::string> ReadPathList(std::istream& list);

// The paths of list, each ended by a NUL byte (the last one may lack it); empty entries are
// skipped and every other byte, line feeds included, is kept.
std::vector<std::string> ReadNulSeparatedPathList(std::istream& list);

}  // namespace tarquel::scan
