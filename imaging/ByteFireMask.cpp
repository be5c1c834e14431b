#include "imaging/ByteFireMask.h"

#include <algorithm>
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

// The number of 255 bytes of a 0/255 run of at most kCountBlock bytes: its sum over 255, which
// a vector of byte sums computes faster than comparisons widened to counters.
constexpr std::size_t kCountBlock = 4096;

TARQUEL_MULTIVERSION
uint32_t SetCellsOfRun(const uint8_t* mask, std::size_t count) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += mask[i];
  }
  return sum / kMaskMark;
}

}  // namespace

int64_t ConvertArgbToFireMaskCounted(const uint32_t* pixels, int32_t width, int32_t height,
                                     uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  int64_t set = 0;
  for (std::size_t first = 0; first < total; first += kCountBlock) {
    const std::size_t count = std::min(kCountBlock, total - first);
    ClassifyRun(pixels + first, count, mask + first);
    set += SetCellsOfRun(mask + first, count);
  }
  return set;
}

void ConvertArgbToFireMask(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return;
  }
  ClassifyRun(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), mask);
}

}  // namespace tarquel
