#include "cli/PictureHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace tarquel::scan {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A JPEG's frame headers: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A reader of byte ranges: from a span in memory or from a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills out with the bytes at offset; false when the source ends before.
  virtual bool Read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > bytes_.size() || bytes_.size() - offset < out.size()) {
      return false;
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool Read(uint64_t offset, std::span<uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (got <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

uint32_t BigEndian(const uint8_t* bytes, std::size_t count) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = value << 8 | bytes[i];
  }
  return value;
}

std::optional<uint64_t> DeclaredPixels(const ByteSource& source) {
  std::array<uint8_t, 24> head{};
  if (source.Read(0, std::span(head).first(24)) &&
      std::memcmp(head.data(), kPngSignature.data(), kPngSignature.size()) == 0) {
    if (std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
      return std::nullopt;
    }
    return uint64_t{BigEndian(head.data() + 16, 4)} * BigEndian(head.data() + 20, 4);
  }
  if (!source.Read(0, std::span(head).first(2)) || head[0] != 0xFF || head[1] != 0xD8) {
    return std::nullopt;
  }
  // Walks the segments to the frame header; each segment's length includes its own 2 bytes.
  // A file has at most a few dozen segments before it; the limit only stops a hostile walk.
  uint64_t offset = 2;
  for (int segment = 0; segment < 4096; ++segment) {
    std::array<uint8_t, 2> marker{};
    if (!source.Read(offset, marker) || marker[0] != 0xFF) {
      return std::nullopt;
    }
    if (marker[1] == 0xFF) {  // fill byte before a marker
      ++offset;
      continue;
    }
    offset += 2;
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
      continue;  // markers without a length
    }
    if (marker[1] == 0xD9 || marker[1] == 0xDA) {
      return std::nullopt;  // the end, or scan data, before any frame header
    }
    std::array<uint8_t, 7> segmentHead{};
    if (!source.Read(offset, std::span(segmentHead).first(2))) {
      return std::nullopt;
    }
    const uint32_t length = BigEndian(segmentHead.data(), 2);
    if (IsFrameMarker(marker[1])) {
      if (length < 7 || !source.Read(offset, segmentHead)) {
        return std::nullopt;
      }
      const uint32_t height = BigEndian(segmentHead.data() + 3, 2);
      const uint32_t width = BigEndian(segmentHead.data() + 5, 2);
      return uint64_t{width} * height;
    }
    if (length < 2) {
      return std::nullopt;
    }
    offset += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> DeclaredPixelsOf(std::span<const uint8_t> start) {
  return DeclaredPixels(SpanSource(start));
}

std::optional<uint64_t> ProbeDeclaredPixels(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat status {};
  std::optional<uint64_t> pixels;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    pixels = DeclaredPixels(FileSource(fd));
  }
  ::close(fd);
  return pixels;
}

}  // namespace tarquel::scan
