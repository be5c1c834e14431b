#pragma once
// The grid every analysis step shares: ByteImage, width x height unsigned bytes in one block,
// row-major (index y * width + x), the layout of the grey plane, the fire-colour mask and the
// edge map.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarquel {

struct ByteImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bytes;

  ByteImage() = default;
  // A zero-filled image; a negative width or height counts as 0.
  ByteImage(int32_t w, int32_t h);

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  uint8_t& at(int32_t x, int32_t y) { return bytes[static_cast<std::size_t>(y) * width + x]; }
  uint8_t at(int32_t x, int32_t y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
  friend bool operator==(const ByteImage&, const ByteImage&) = default;
};

}  // namespace tarquel
