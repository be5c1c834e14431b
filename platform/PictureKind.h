#pragma once
// The kind of picture bytes are, by their first bytes, as the decoder picks its adapter: a leaf
// that the probe (PictureProbe.h) and the orientation reader (Orientation.h) both build on.

#include <algorithm>
#include <cstdint>
#include <span>

namespace tarquel {

enum class PictureKind {
  kNone,  // neither: the decoder says "not an image"
  kJpeg,  // FF D8 FF
  kPng,   // the 8-byte PNG signature
};

// The kind the decoder takes bytes for, by their first bytes.
inline PictureKind PictureKindOf(std::span<const uint8_t> bytes) {
  constexpr uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};
  constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto startsWith = [bytes](std::span<const uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (startsWith(kJpegStart)) {
    return PictureKind::kJpeg;
  }
  if (startsWith(kPngSignature)) {
    return PictureKind::kPng;
  }
  return PictureKind::kNone;
}

}  // namespace tarquel
