#pragma once
// A picture file opened once for reading: the one descriptor that its probe (PictureProbe.h),
// its hash and its decoding all read from, with the reasons the decoder gives for a file it
// cannot read.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "util/FileOpening.h"

namespace tarquel {

using util::OpenRule;

// Larger than any photograph the tool is meant for, and small enough to hold in memory.
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t{1} << 30;

// The bytes of a whole file, read into memory.
struct FileBytes {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;

  std::span<const uint8_t> span() const { return {bytes.get(), size}; }
};

// The reasons for a file that an OpenRule kept from being opened.
inline constexpr const char* kLinkNotFollowed = "symbolic link not followed";
inline constexpr const char* kLinkLeadsOutside = "symbolic link leads outside the root folder";

class PictureFile {
 public:
  // Opens path as rule says (util/FileOpening.h: as it stands, or beneath a folder; links
  // followed or not, O_NOFOLLOW then) with O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK (a FIFO
  // that happens to be named like a photo, or that a name was swapped for, is never waited on)
  // and looks at what fstat says of the descriptor before anything is read. On failure error()
  // is the decoder's reason, word for word: "file not found" (also for a path through a file),
  // "permission denied", "is a directory", "not a regular file", "empty file", "file too large"
  // (over kMaxPictureFileBytes), kLinkNotFollowed, kLinkLeadsOutside, "cannot read file:
  // <reason>".
  static PictureFile Open(const std::filesystem::path& path, const OpenRule& rule = {});

  PictureFile(PictureFile&& other) noexcept;
  PictureFile& operator=(PictureFile&& other) noexcept;
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;
  ~PictureFile();

  bool ok() const { return error_.empty(); }
  // An open regular file, even one refused for its size ("empty file", "file too large"):
  // its bytes can still be looked at.
  bool regular() const { return fd_ >= 0 && S_ISREG(status_.st_mode); }
  const std::string& error() const { return error_; }
  // What fstat said of the open file (valid when ok()); size() is its st_size.
  const struct stat& status() const { return status_; }
  uint64_t size() const { return static_cast<uint64_t>(status_.st_size); }
  // The open descriptor, for fstat after the reading; -1 when the opening failed.
  int fd() const { return fd_; }

  // Reads up to out.size() bytes at offset into out; the count read (fewer when the file ends
  // first), or -1 with reason set to the decoder's reason.
  std::ptrdiff_t ReadAt(std::span<uint8_t> out, uint64_t offset, std::string& reason) const;

  // The whole file as it is when read: start (bytes already read from offset 0, copied, not
  // read again) and the rest, up to size(); a file that shrank meanwhile is taken as far as it
  // goes, one that grew at the size it had when opened. "" or the reason ("cannot read file:
  // ..."); std::bad_alloc when there is no memory for the bytes.
  std::string ReadWhole(FileBytes& bytes, std::span<const uint8_t> start = {}) const;

 private:
  PictureFile() = default;

  int fd_ = -1;
  struct stat status_ {};
  std::string error_;
};

// Opens path and reads it whole into bytes, as DecodePictureFile does before it decodes: ""
// or the reason (PictureFile::Open's, a read's, or "out of memory").
std::string ReadPictureFile(const std::filesystem::path& path, FileBytes& bytes);

// What stat says of the file PictureFile::Open(path, rule) opens (of a link the rule does not
// follow, the link itself): 0 or the errno of the failure.
int StatPictureFile(const std::filesystem::path& path, const OpenRule& rule, struct stat& status);

}  // namespace tarquel
