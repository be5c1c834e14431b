#include "imaging/CompactFireMask.h"

#include <cstddef>

#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

constexpr uint8_t kSetCell = 255;

// The three tests are combined with & rather than &&, so that the loop has no branch and
// vectorises; blue in 101..199 is one unsigned comparison.
TARQUEL_MULTIVERSION
void ClassifyRun(const uint32_t* pixels, std::size_t count, uint8_t* mask) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const uint32_t red = (pixel >> 16) & 0xFF;
    const uint32_t green = (pixel >> 8) & 0xFF;
    const uint32_t blue = pixel & 0xFF;
    const bool fire = (red == 255) & (green > 200) & (blue - 101 < 99);
    mask[i] = fire ? kSetCell : 0;
  }
}

}  // namespace

void ConvertArgbToFireMask(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return;
  }
  ClassifyRun(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), mask);
}

}  // namespace tarquel
