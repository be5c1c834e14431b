/*
 * Opens a picture file, judges it by a single fstat of the open descriptor, and serves later reads
 * from that same descriptor. A PictureFile owns its descriptor: moves hand it over and the
 * destructor closes it. System errors become short reasons, so callers check ok() after Open and
 * then read. The size recorded at opening bounds a whole-file read, even if the file changes
 * meanwhile.
 */
#include "platform/PictureFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/FileReading.h"

namespace tarquel {

namespace {

std::string ReasonForErrno(int error, const OpenRule& rule = {}) {
  // ELOOP and EXDEV get a link reason only when the rule could have caused them; otherwise, as
  // with links that run in a circle, the system's own message is given.
  if (error == ELOOP && !rule.followLinks) {
    return kLinkNotFollowed;
  }
  if (error == EXDEV && !rule.beneath.empty()) {
    return kLinkLeadsOutside;
  }
  switch (error) {
    case ENOENT:
    case ENOTDIR:  // a component of the path is a file, so nothing can be at the path
      return "file not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    default:
      return "cannot read file: " + std::error_code(error, std::generic_category()).message();
  }
}

}  // namespace

PictureFile PictureFile::Open(const std::filesystem::path& path, const OpenRule& rule) {
  PictureFile file;
  file.fd_ = util::OpenByRule(path.native(), rule, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (file.fd_ < 0) {
    file.error_ = ReasonForErrno(errno, rule);
  } else if (::fstat(file.fd_, &file.status_) != 0) {
    file.error_ = ReasonForErrno(errno);
  } else if (S_ISDIR(file.status_.st_mode)) {
    file.error_ = "is a directory";
  } else if (!S_ISREG(file.status_.st_mode)) {
    file.error_ = "not a regular file";
  } else if (file.status_.st_size == 0) {
    // Sizes are judged only after the type is known to be regular. A file refused here keeps its
    // descriptor open, which regular() depends on.
    file.error_ = "empty file";
  } else if (static_cast<uint64_t>(file.status_.st_size) > kMaxPictureFileBytes) {
    file.error_ = "file too large";
  }
  return file;
}

int StatPictureFile(const std::filesystem::path& path, const OpenRule& rule, struct stat& status) {
  return util::StatByRule(path.native(), rule, status);
}

PictureFile::PictureFile(PictureFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_), error_(std::move(other.error_)) {}

PictureFile& PictureFile::operator=(PictureFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    error_ = std::move(other.error_);
  }
  return *this;
}

PictureFile::~PictureFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::ptrdiff_t PictureFile::ReadAt(std::span<uint8_t> out, uint64_t offset,
                                   std::string& reason) const {
  const ssize_t got = util::ReadAt(fd_, out, offset);
  if (got < 0) {
    reason = ReasonForErrno(errno);
  }
  return got;
}

std::string PictureFile::ReadWhole(FileBytes& bytes, std::span<const uint8_t> start) const {
  const auto expected = static_cast<std::size_t>(size());
  // A start longer than the file's recorded size is cut to fit the buffer. For a 200 KiB file with
  // 64 KiB given, 64 are copied and 136 read from offset 64 KiB.
  const std::size_t kept = std::min(start.size(), expected);
  bytes.bytes = std::make_unique_for_overwrite<uint8_t[]>(expected);
  if (kept != 0) {
    std::memcpy(bytes.bytes.get(), start.data(), kept);
  }
  // Set before the read, so that size covers only filled bytes even when the read fails.
  bytes.size = kept;
  std::string reason;
  const std::ptrdiff_t got =
      ReadAt(std::span<uint8_t>(bytes.bytes.get() + kept, expected - kept), kept, reason);
  if (got < 0) {
    return reason;
  }
  bytes.size += static_cast<std::size_t>(got);
  return "";
}

}  // namespace tarquel
