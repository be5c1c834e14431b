#include "platform/FileFinder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace tarquel {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name ends in extension (lower case), ignoring ASCII case. Bytes outside ASCII are
// compared as they are, since a name need not be in any known encoding.
bool EndsWithIgnoringCase(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - extension.size());
  return std::equal(tail.begin(), tail.end(), extension.begin(),
                    [](char a, char b) { return LowerAscii(a) == b; });
}

}  // namespace

bool HasPictureSuffix(const std::string& name) {
  for (const std::string_view suffix : {".jpg", ".jpeg", ".png"}) {
    if (EndsWithIgnoringCase(name, suffix)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> FindPictureNames(const std::string& folder, PictureListing listing) {
  std::vector<std::string> names;
  try {
    // The iterator leaves out "." and ".."; an error while reading ends the listing with the
    // names found so far.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(std::filesystem::path(folder), error), end;
         !error && entry != end; entry.increment(error)) {
      std::string name = entry->path().filename().native();
      if ((!listing.includeHidden && name.starts_with('.')) || !HasPictureSuffix(name)) {
        continue;
      }
      std::error_code kind;
      if (entry->is_regular_file(kind) && !kind) {  // follows a link; a dangling one is none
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

bool HasPictureSignature(const std::string& path) {
  // Not blocking, so that a FIFO that slipped in between the check and the open is not waited
  // on; the type is checked on the open descriptor.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  struct stat status {};
  std::array<uint8_t, 8> start{};
  ssize_t got = 0;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    got = ::pread(descriptor, start.data(), start.size(), 0);
  }
  ::close(descriptor);
  constexpr std::array<uint8_t, 3> kJpeg = {0xFF, 0xD8, 0xFF};
  constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= static_cast<ssize_t>(kPng.size()) &&
      std::equal(kPng.begin(), kPng.end(), start.begin())) {
    return true;
  }
  return got >= static_cast<ssize_t>(kJpeg.size()) &&
         std::equal(kJpeg.begin(), kJpeg.end(), start.begin());
}

}  // namespace tarquel
