#include "cli/UploadCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarquel::scan {

namespace {

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// How much of the file's end is read: enough for any sensible padding after the marker.
constexpr std::size_t kTailBytes = 4096;

bool ReadAt(int fd, uint8_t* into, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool IsTemporaryUploadName(std::string_view name) {
  return name.starts_with('.') || EndsWithNoCase(name, ".part") || EndsWithNoCase(name, ".tmp") ||
         EndsWithNoCase(name, ".crdownload") || name.find(".in.") != std::string_view::npos;
}

UploadState CheckUpload(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return UploadState::kUnreadable;
  }
  struct stat status {};
  std::array<uint8_t, 8> head{};
  std::vector<uint8_t> tail;
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const auto size = static_cast<std::size_t>(ok ? status.st_size : 0);
  if (ok && size > 0) {
    ok = ReadAt(fd, head.data(), std::min(size, head.size()), 0);
    tail.resize(std::min(size, kTailBytes));
    ok = ok && ReadAt(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
  }
  ::close(fd);
  if (!ok) {
    return UploadState::kUnreadable;
  }
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  const bool jpeg = size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  const bool png = size >= 8 && std::memcmp(head.data(), kPngSignature, 8) == 0;
  if (!jpeg && !png) {
    return UploadState::kComplete;
  }
  std::size_t end = tail.size();
  if (jpeg) {
    // Padding is 00 or FF; the marker's own FF is the one before D9.
    while (end > 0 && (tail[end - 1] == 0x00 || tail[end - 1] == 0xFF)) {
      --end;
    }
    return end >= 2 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9 ? UploadState::kComplete
                                                                      : UploadState::kIncomplete;
  }
  while (end > 0 && tail[end - 1] == 0x00) {
    --end;
  }
  return end >= sizeof kPngEnd && std::memcmp(&tail[end - sizeof kPngEnd], kPngEnd, 12) == 0
             ? UploadState::kComplete
             : UploadState::kIncomplete;
}

}  // namespace tarquel::scan
