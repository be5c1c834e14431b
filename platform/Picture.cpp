#include "platform/Picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "platform/PictureCodecs.h"

namespace tarquel {

namespace {

// Larger than any photograph the tool is meant for, and small enough to hold in memory.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

constexpr uint8_t kJpegMagic[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string ReasonForErrno(int error) {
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

struct FileBytes {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;
  std::string reason;  // empty when the bytes were read
};

FileBytes Refused(std::string reason) {
  FileBytes refused;
  refused.reason = std::move(reason);
  return refused;
}

FileBytes ReadWholeFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO that happens to be named like a photo must not wait for a
  // writer. It changes nothing for regular files, the only kind that is read.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    return Refused(ReasonForErrno(errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return Refused(ReasonForErrno(errno));
  }
  if (S_ISDIR(status.st_mode)) {
    return Refused("is a directory");
  }
  if (!S_ISREG(status.st_mode)) {
    return Refused("not a regular file");
  }
  if (status.st_size == 0) {
    return Refused("empty file");
  }
  if (status.st_size > kMaxFileBytes) {
    return Refused("file too large");
  }
  const auto expected = static_cast<std::size_t>(status.st_size);
  FileBytes result;
  result.bytes = std::make_unique_for_overwrite<uint8_t[]>(expected);
  // A file that grows while it is read is taken at the size it had when opened; one that
  // shrinks is taken as far as it goes.
  while (result.size < expected) {
    const ssize_t count =
        ::read(file.get(), result.bytes.get() + result.size, expected - result.size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Refused(ReasonForErrno(errno));
    }
    if (count == 0) {
      break;
    }
    result.size += static_cast<std::size_t>(count);
  }
  return result;
}

// Asks for transparent huge pages on the whole 2 MiB pages inside the pixel buffer, which the
// decoder is about to write from end to end: a photo's tens of megabytes then fault in a few
// dozen times instead of thousands, and free again as fast. Only advice; the kernel may
// decline it.
void AdviseHugePages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

}  // namespace

void WholePictureSink::Begin(int32_t width, int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  pixels_.reset();
  pixels_ = std::make_unique_for_overwrite<Argb[]>(count);
  AdviseHugePages(pixels_.get(), count * sizeof(Argb));
  width_ = width;
  height_ = height;
}

Argb* WholePictureSink::RowBuffer(int32_t firstRow, int32_t) {
  return pixels_.get() + static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(width_);
}

Picture WholePictureSink::Take(std::string reason) {
  std::unique_ptr<Argb[]> pixels = std::move(pixels_);
  if (!reason.empty()) {
    return Picture::Failed(std::move(reason));
  }
  return Picture::FromPixels(width_, height_, std::move(pixels));
}

Picture Picture::Failed(std::string reason) {
  Picture picture;
  picture.error_ = reason.empty() ? std::string("not decoded") : std::move(reason);
  return picture;
}

Picture Picture::FromPixels(int32_t width, int32_t height, std::unique_ptr<Argb[]> pixels) {
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    return Failed("invalid picture size: " + std::to_string(width) + " \u00D7 " +
                  std::to_string(height));
  }
  Picture picture;
  picture.width_ = width;
  picture.height_ = height;
  picture.pixels_ = std::move(pixels);
  picture.error_.clear();
  return picture;
}

std::string CheckDecodeSize(uint32_t width, uint32_t height, uint32_t maxWidth) {
  if (width <= maxWidth && uint64_t{width} * height <= kMaxDecodePixels) {
    return {};
  }
  return "image too large: " + std::to_string(width) + " \u00D7 " + std::to_string(height);
}

std::string DecodePictureBytesInto(std::span<const uint8_t> bytes, PictureRowSink& sink) {
  if (bytes.empty()) {
    return "empty file";
  }
  try {
    if (StartsWith(bytes, kJpegMagic)) {
      return DecodeJpegRows(bytes, sink);
    }
    if (StartsWith(bytes, kPngMagic)) {
      return DecodePngRows(bytes, sink);
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return "not an image";
}

std::string DecodePictureFileInto(const std::filesystem::path& path, PictureRowSink& sink) {
  FileBytes file;
  try {
    file = ReadWholeFile(path);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!file.reason.empty()) {
    return std::move(file.reason);
  }
  return DecodePictureBytesInto(std::span<const uint8_t>(file.bytes.get(), file.size), sink);
}

Picture DecodePngBytes(std::span<const uint8_t> bytes, PngDecodeWork* work) {
  WholePictureSink sink;
  std::string reason = DecodePngRows(bytes, sink, work);
  return sink.Take(std::move(reason));
}

Picture DecodePictureBytes(std::span<const uint8_t> bytes) {
  WholePictureSink sink;
  std::string reason = DecodePictureBytesInto(bytes, sink);
  return sink.Take(std::move(reason));
}

Picture DecodePictureFile(const std::filesystem::path& path) {
  WholePictureSink sink;
  std::string reason = DecodePictureFileInto(path, sink);
  return sink.Take(std::move(reason));
}

}  // namespace tarquel
