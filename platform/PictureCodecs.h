#pragma once
// Inside the image services: one adapter per codec, and the size rule they share. Callers
// outside platform/ use Picture.h; DecodePictureBytes picks the adapter by the leading bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Picture.h"

namespace tarquel {

// Decodes bytes that begin with a JPEG start-of-image marker (FF D8 FF) through libjpeg, in
// every sampling layout libjpeg reads. Any colour space libjpeg reads comes out as opaque
// ARGB; CMYK and YCCK are converted here. Failures: "truncated JPEG data", "corrupt JPEG data:
// <libjpeg's message>", "unsupported JPEG: <what>" for valid files this build cannot decode
// (12-bit samples, lossless coding, ...), the size rule.
Picture DecodeJpegBytes(std::span<const uint8_t> bytes);

// Decodes bytes that begin with the PNG signature through libpng: every colour type and bit
// depth, interlaced or not, as ARGB with the alpha kept (16-bit samples rounded to 8 bits).
// Failures: "truncated PNG data", "corrupt PNG data: <libpng's message>", the size rule with
// rows of at most a million pixels.
// Reading stops where the last row is complete: the rest of the file is walked for a cut, a
// broken checksum of a critical chunk or a missing IEND, without inflating anything, so a
// stream that runs on past the picture costs no more than the picture. Ancillary chunks the
// tool has no use for (text, palettes of suggestions, colour profiles, Exif, ...) are skipped
// unread, so none costs memory.
struct PngDecodeWork {
  std::size_t bytesRead = 0;  // the bytes handed to libpng
};
Picture DecodePngBytes(std::span<const uint8_t> bytes, PngDecodeWork* work = nullptr);

// The size rule every adapter applies to a header before it allocates anything: empty when
// width x height is at most kMaxDecodePixels and width at most maxWidth, else
// "image too large: W × H" (U+00D7). The product is taken in 64 bits, where two 32-bit sides
// cannot overflow.
std::string CheckDecodeSize(uint32_t width, uint32_t height, uint32_t maxWidth = UINT32_MAX);

}  // namespace tarquel
