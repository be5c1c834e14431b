#pragma once
// The image services: a file decoded into ARGB pixels, or a clear reason why it could not be.
//
// Decoding goes by content, not by file name: JPEG (libjpeg-turbo) and PNG (libpng). Every
// pixel format comes out as opaque or translucent ARGB (greyscale, palette, 16-bit, alpha,
// CMYK). A picture that did not decode still exists: its size is 0 x 0 and error() says why.
// A header that claims more than kMaxDecodePixels pixels (or a PNG row of more than a million)
// is refused before anything is allocated for it, and so is one that declares more work than
// kMaxDecodeCost (DecodeOptions.h). No colour profile or gamma is applied; the EXIF
// orientation is, unless asked not to (Orientation.h): the picture comes upright, its width
// and height those after turning.
// The decoding itself hands the rows over a band at a time (PictureRows.h); a Picture is the
// sink that keeps them all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/Argb.h"
#include "platform/DecodeOptions.h"

namespace tarquel {

// 100 million pixels (a 12000 x 8333 photo), 400 MB as ARGB.
inline constexpr uint64_t kMaxDecodePixels = 100'000'000;

class Picture {
 public:
  // A picture that did not decode, with the reason; an empty reason becomes "not decoded".
  static Picture Failed(std::string reason);
  // A decoded picture of width x height pixels, row-major, pixels.size() == width * height.
  // A size below 1 x 1 or no pixels gives a failed picture ("invalid picture size: W × H").
  static Picture FromPixels(int32_t width, int32_t height, std::unique_ptr<Argb[]> pixels);

  Picture() = default;
  Picture(Picture&&) noexcept = default;
  Picture& operator=(Picture&&) noexcept = default;

  // 0 when the picture did not decode.
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool ok() const { return error_.empty(); }
  // Empty on success; otherwise a short reason such as "not an image".
  const std::string& error() const { return error_; }

  // Reads pixel (x, y) into holder; returns false and leaves holder alone outside the picture.
  bool GetPixel(int32_t x, int32_t y, Argb& holder) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
      return false;
    }
    holder = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return true;
  }
  // Row-major pixels, width() * height() of them; null for a 0 x 0 picture.
  const Argb* pixels() const { return pixels_.get(); }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<Argb[]> pixels_;
  std::string error_ = "not decoded";
};

// Decodes the file at path, read whole into memory. Never throws; failures come back as
// Picture::Failed with reasons such as "file not found", "permission denied", "is a directory",
// "not a regular file", "empty file", "file too large" (over 1 GiB), "not an image",
// "truncated JPEG data", "corrupt PNG data: IDAT: CRC error", "image too large: 70000 × 70000",
// "unsupported JPEG: 12-bit samples" (a valid file this build cannot decode), "too costly to
// decode: 10000 × 10000 pixels × 7 interlaced passes", "took longer than 5 s" (past
// options.deadline), "out of memory".
// Decoding holds at most 40 bytes per pixel the header declares, and 16 MiB besides, beyond
// the file's own bytes. The path's bytes are used as they are, valid UTF-8 or not.
Picture DecodePictureFile(const std::filesystem::path& path, const DecodeOptions& options = {});

// Decodes an image held in memory, by the same rules; no bytes at all count as "empty file".
Picture DecodePictureBytes(std::span<const uint8_t> bytes, const DecodeOptions& options = {});

}  // namespace tarquel
