// Decoding by content: the adapter picked by the leading bytes, the whole-picture sink, and the
// file read whole before it is decoded.

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/Picture.h"
#include "platform/PictureCodecs.h"
#include "platform/PictureFile.h"
#include "platform/PictureProbe.h"

namespace tarquel {

namespace {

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
    switch (PictureKindOf(bytes)) {
      case PictureKind::kJpeg:
        return DecodeJpegRows(bytes, sink);
      case PictureKind::kPng:
        return DecodePngRows(bytes, sink);
      case PictureKind::kNone:
        break;
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return "not an image";
}

std::string ReadPictureFile(const std::filesystem::path& path, FileBytes& bytes) {
  const PictureFile file = PictureFile::Open(path);
  if (!file.ok()) {
    return file.error();
  }
  try {
    return file.ReadWhole(bytes);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

std::string DecodePictureFileInto(const std::filesystem::path& path, PictureRowSink& sink) {
  FileBytes file;
  if (std::string reason = ReadPictureFile(path, file); !reason.empty()) {
    return reason;
  }
  return DecodePictureBytesInto(file.span(), sink);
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
