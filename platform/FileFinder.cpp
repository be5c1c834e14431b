#include "platform/FileFinder.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace tarquel {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*.jpg": the star may be empty, so ".jpg" itself matches. Bytes outside ASCII are compared
// as they are, since a name need not be in any known encoding.
bool MatchesJpegPattern(std::string_view name) {
  constexpr std::string_view kExtension = ".jpg";
  if (name.size() < kExtension.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](char a, char b) { return LowerAscii(a) == b; });
}

}  // namespace

std::vector<std::string> FindJpegNames(const std::string& folder) {
  std::vector<std::string> names;
  try {
    std::error_code error;
    // The iterator leaves out "." and ".."; an error while reading ends the listing with the
    // names found so far.
    for (std::filesystem::directory_iterator entry(std::filesystem::path(folder), error), end;
         !error && entry != end; entry.increment(error)) {
      std::string name = entry->path().filename().native();
      if (MatchesJpegPattern(name)) {
        names.push_back(std::move(name));
      }
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  // std::string compares its chars as unsigned char: byte order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarquel
