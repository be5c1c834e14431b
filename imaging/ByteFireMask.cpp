#include "imaging/ByteFireMask.h"

#include <algorithm>
#include <cstddef>

#include "imaging/ByteFireMeasures.h"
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

// The pixels classified before their mask bytes are counted: few enough that the bytes are
// still in the first-level cache when they are summed, which costs less than counting in the
// classifying loop itself, where each count would be widened to the pixels' 32-bit lanes.
constexpr std::size_t kCountChunk = 4096;

}  // namespace

int64_t ConvertArgbToFireMaskCounted(const uint32_t* pixels, int32_t width, int32_t height,
                                     uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  uint64_t sum = 0;
  for (std::size_t first = 0; first < total; first += kCountChunk) {
    const std::size_t count = std::min(kCountChunk, total - first);
    ClassifyRun(pixels + first, count, mask + first);
    sum += SumOfBytes(mask + first, count);
  }
  return static_cast<int64_t>(sum / static_cast<uint64_t>(kMaskMark));
}

void ConvertArgbToFireMask(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return;
  }
  ClassifyRun(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), mask);
}

}  // namespace tarquel
