#pragma once
// Inside the image services: one adapter per codec, and the size rule they share. Callers
// outside platform/ use Picture.h; DecodePictureBytes picks the adapter by the leading bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/DecodeOptions.h"
#include "platform/PictureRows.h"

namespace tarquel {

class Picture;  // platform/Picture.h, which includes nothing of this header

// Decodes bytes that begin with a JPEG start-of-image marker (FF D8 FF) through libjpeg, in
// every sampling layout libjpeg reads. Any colour space libjpeg reads comes out as opaque
// ARGB; CMYK and YCCK are converted here. Failures: "truncated JPEG data", "corrupt JPEG data:
// <libjpeg's message>", "unsupported JPEG: <what>" for valid files this build cannot decode
// (12-bit samples, lossless coding, ...), the size rule.
// A JPEG of more than 500 scans, or whose pixels times scans exceed kMaxDecodeCost, is refused
// before libjpeg runs (the scans counted by a walk of the markers) and, should the walk miss
// one, when libjpeg reaches it. options.deadline is looked at between bands and wherever
// libjpeg reports progress; past it the decoding stops with options.deadline.Reason().
// DecodeJpegRows hands the rows to sink 16 at a time and returns the reason (empty on success).
// It does not apply the orientation tag (DecodePictureBytesInto does).
std::string DecodeJpegRows(std::span<const uint8_t> bytes, PictureRowSink& sink,
                           const DecodeOptions& options = {});

// Decodes bytes that begin with the PNG signature through libpng: every colour type and bit
// depth, interlaced or not, as ARGB with the alpha kept (16-bit samples rounded to 8 bits).
// Failures: "truncated PNG data", "corrupt PNG data: <libpng's message>", the size rule with
// rows of at most a million pixels.
// Reading stops where the last row is complete: the rest of the file is walked for a cut, a
// broken checksum of a critical chunk or a missing IEND, without inflating anything, so a
// stream that runs on past the picture costs no more than the picture. Ancillary chunks the
// tool has no use for (text, palettes of suggestions, colour profiles, Exif, ...) are skipped
// unread, so none costs memory.
// An interlaced picture whose pixels times 7 exceed kMaxDecodeCost is refused after IHDR.
// options.deadline is looked at between bands, every few rows of an interlaced pass and as the
// file is read; past it the decoding stops with options.deadline.Reason().
// DecodePngRows hands a plain picture's rows to sink 16 at a time, an interlaced picture's
// all at once after its last pass, and returns the reason (empty on success); DecodePngBytes
// is the same into a whole picture.
struct PngDecodeWork {
  std::size_t bytesRead = 0;  // the bytes handed to libpng
};
std::string DecodePngRows(std::span<const uint8_t> bytes, PictureRowSink& sink,
                          PngDecodeWork* work = nullptr, const DecodeOptions& options = {});
Picture DecodePngBytes(std::span<const uint8_t> bytes, PngDecodeWork* work = nullptr);

// The size rule every adapter applies to a header before it allocates anything: empty when
// width x height is at most kMaxDecodePixels and width at most maxWidth, else
// "image too large: W × H" (U+00D7). The product is taken in 64 bits, where two 32-bit sides
// cannot overflow.
std::string CheckDecodeSize(uint32_t width, uint32_t height, uint32_t maxWidth = UINT32_MAX);

// The sink of DecodePictureFile and DecodePictureBytes: it owns one buffer for the whole
// picture, taken in Begin (and marked for transparent huge pages), and gives the decoder
// its rows to write in place, so nothing is copied.
class WholePictureSink final : public PictureRowSink {
 public:
  void Begin(int32_t width, int32_t height) override;
  Argb* RowBuffer(int32_t firstRow, int32_t count) override;
  void RowsDone(int32_t, int32_t) override {}

  // The picture when reason is empty, else Picture::Failed(reason); the buffer goes with it.
  Picture Take(std::string reason);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<Argb[]> pixels_;
};

}  // namespace tarquel
