#pragma once
// The folder listing of the desktop tool.

#include <string>
#include <vector>

namespace tarquel {

// The bare names of the entries of folder that match "*.jpg", ignoring case, in byte order
// of their names: files, directories and hidden entries alike, "." and ".." left out. Names
// are the file system's own bytes, valid UTF-8 or not. An unreadable or missing folder lists
// nothing.
std::vector<std::string> FindJpegNames(const std::string& folder);

}  // namespace tarquel
