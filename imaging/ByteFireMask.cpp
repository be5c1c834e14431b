#include "imaging/ByteFireMask.h"

#include <cstddef>

#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

// IsFireColor has no branch, so the loop vectorises.
TARQUEL_MULTIVERSION
void ClassifyRun(const uint32_t* pixels, std::size_t count, uint8_t* mask) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const uint32_t red = (pixel >> 16) & 0xFF;
    const uint32_t green = (pixel >> 8) & 0xFF;
    const uint32_t blue = pixel & 0xFF;
    mask[i] = IsFireColor(red, green, blue) ? static_cast<uint8_t>(kMaskMark) : uint8_t{0};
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
