// Decoding by content: the adapter picked by the leading bytes, the whole-picture sink, and the
// file read whole before it is decoded.

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/Orientation.h"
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
  // Rounds the start up and the end down to 2 MiB, so only pages wholly inside the buffer are
  // advised. A 10 MiB block at address 3 MiB gives 4 MiB to 12 MiB, and the ragged ends keep
  // ordinary pages.
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  // A small buffer may hold no whole huge page: 512 KiB at 3 MiB gives begin 4 MiB and end 2 MiB,
  // and the unsigned length would wrap.
  if (end > begin) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

// Takes the stored picture whole and hands it to the target upright, 16 rows at a time, once
// its last row is in.
class TurningSink final : public PictureRowSink {
 public:
  TurningSink(PictureRowSink& target, int orientation)
      : target_(target), orientation_(orientation) {}

  void Begin(int32_t width, int32_t height) override {
    stored_.Begin(width, height);
    width_ = width;
    height_ = height;
    // The target is told the upright size, so 4000 x 3000 stored becomes 3000 x 4000 when the
    // sides swap, while stored_ keeps the decoder's own layout.
    if (OrientationSwapsSides(orientation_)) {
      target_.Begin(height, width);
    } else {
      target_.Begin(width, height);
    }
  }
  Argb* RowBuffer(int32_t firstRow, int32_t count) override {
    return stored_.RowBuffer(firstRow, count);
  }
  void RowsDone(int32_t firstRow, int32_t count) override {
    // Turning can need the last stored row for the first upright one, so nothing is passed on
    // before the final batch. Should decoding stop earlier, the target has had Begin but no rows.
    if (firstRow + count < height_) {
      return;
    }
    const Argb* pixels = stored_.RowBuffer(0, height_);
    const int32_t uprightHeight = OrientationSwapsSides(orientation_) ? width_ : height_;
    constexpr int32_t kRowsAtOnce = 16;
    for (int32_t first = 0; first < uprightHeight; first += kRowsAtOnce) {
      // The last batch may be short: 3000 upright rows make 187 batches of 16 and one of 8.
      const int32_t rows = std::min(kRowsAtOnce, uprightHeight - first);
      TurnRows(orientation_, pixels, width_, height_, first, rows, target_.RowBuffer(first, rows));
      target_.RowsDone(first, rows);
    }
  }

 private:
  PictureRowSink& target_;
  const int orientation_;
  WholePictureSink stored_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

std::string DecodeByKind(std::span<const uint8_t> bytes, PictureRowSink& sink,
                         const DecodeOptions& options) {
  switch (PictureKindOf(bytes)) {
    case PictureKind::kJpeg:
      return DecodeJpegRows(bytes, sink, options);
    case PictureKind::kPng:
      return DecodePngRows(bytes, sink, nullptr, options);
    case PictureKind::kNone:
      break;
  }
  // Reached before any adapter runs, so the sink's Begin has not been called.
  return "not an image";
}

}  // namespace

void WholePictureSink::Begin(int32_t width, int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Frees the old picture before allocating the next, so that two whole pictures are not held at
  // once.
  pixels_.reset();
  // The pixels start uninitialised; their content means nothing until the decoder has written the
  // rows.
  pixels_ = std::make_unique_for_overwrite<Argb[]>(count);
  AdviseHugePages(pixels_.get(), count * sizeof(Argb));
  width_ = width;
  height_ = height;
}

// The count is ignored because all rows lie in one block without gaps. TurningSink relies on this
// when it asks for row 0 and reads the whole picture from there.
Argb* WholePictureSink::RowBuffer(int32_t firstRow, int32_t) {
  return pixels_.get() + static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(width_);
}

Picture WholePictureSink::Take(std::string reason) {
  // Moved out before the reason is looked at, so a half-written picture is freed on failure too.
  // The sink has no pixels afterwards, so take the result once per Begin.
  std::unique_ptr<Argb[]> pixels = std::move(pixels_);
  if (!reason.empty()) {
    return Picture::Failed(std::move(reason));
  }
  return Picture::FromPixels(width_, height_, std::move(pixels));
}

std::string CheckDecodeSize(uint32_t width, uint32_t height, uint32_t maxWidth) {
  // Widened to 64 bits before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap to
  // 605,032,704 in 32 bits. Height has no limit of its own, only the one the pixel count sets.
  if (width <= maxWidth && uint64_t{width} * height <= kMaxDecodePixels) {
    return {};
  }
  return "image too large: " + std::to_string(width) + " \u00D7 " + std::to_string(height);
}

std::string DecodePictureBytesInto(std::span<const uint8_t> bytes, PictureRowSink& sink,
                                   const DecodeOptions& options) {
  if (bytes.empty()) {
    return "empty file";
  }
  try {
    const int orientation = options.keepOrientation ? 0 : PictureOrientation(bytes);
    // The detour costs a second whole-picture buffer, so a picture that needs no turning is
    // decoded straight into the caller's sink.
    if (OrientationTurns(orientation)) {
      TurningSink turning(sink, orientation);
      return DecodeByKind(bytes, turning, options);
    }
    return DecodeByKind(bytes, sink, options);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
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

std::string DecodePictureFileInto(const std::filesystem::path& path, PictureRowSink& sink,
                                  const DecodeOptions& options) {
  FileBytes file;
  // On failure the sink is left untouched. On success the descriptor is already closed, and the
  // bytes in file must live until decoding returns.
  if (std::string reason = ReadPictureFile(path, file); !reason.empty()) {
    return reason;
  }
  return DecodePictureBytesInto(file.span(), sink, options);
}

Picture DecodePngBytes(std::span<const uint8_t> bytes, PngDecodeWork* work) {
  WholePictureSink sink;
  // Skips the kind check and the orientation lookup of DecodePictureBytesInto; the caller's work
  // is handed on as it is.
  std::string reason = DecodePngRows(bytes, sink, work, DecodeOptions{});
  return sink.Take(std::move(reason));
}

Picture DecodePictureBytes(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  WholePictureSink sink;
  std::string reason = DecodePictureBytesInto(bytes, sink, options);
  return sink.Take(std::move(reason));
}

Picture DecodePictureFile(const std::filesystem::path& path, const DecodeOptions& options) {
  WholePictureSink sink;
  std::string reason = DecodePictureFileInto(path, sink, options);
  return sink.Take(std::move(reason));
}

}  // namespace tarquel
