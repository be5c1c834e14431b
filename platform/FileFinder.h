#pragma once
// The folder listing of the desktop tool.

#include <string>
#include <vector>

namespace tarquel {

// The bare names of the entries of folder that match "*.jpg", ignoring ASCII case, in byte
// order of their names: files, directories, links and hidden entries alike, "." and ".." left
// out; ".jpg" itself matches, the star standing for nothing. Names are the file system's own
// bytes, valid UTF-8 or not. An unreadable or missing folder lists nothing. Never throws.
std::vector<std::string> FindJpegNames(const std::string& folder);

}  // namespace tarquel
