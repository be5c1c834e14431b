/*
 * Turns packed 32-bit pixels into a byte mask, kMaskMark where IsFireColor accepts the colour and
 * 0 elsewhere. Rows are taken as contiguous, so a picture is handled as one run of width * height
 * pixels. The counting variant splits that run into blocks and sums their 32-bit counts in 64
 * bits.
 */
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
    // The top byte is ignored: 0xFFFF8000 gives red 255, green 128, blue 0.
    const uint32_t red = (pixel >> 16) & 0xFF;
    const uint32_t green = (pixel >> 8) & 0xFF;
    const uint32_t blue = pixel & 0xFF;
    mask[i] = IsFireColor(red, green, blue) ? static_cast<uint8_t>(kMaskMark) : uint8_t{0};
  }
}

// ClassifyRun that also counts the fire pixels, in 32-bit lanes beside the pixels' own; a run
// is at most kCountBlock pixels, so the count cannot wrap.
constexpr std::size_t kCountBlock = std::size_t{1} << 20;

TARQUEL_MULTIVERSION
uint32_t ClassifyAndCountRun(const uint32_t* pixels, std::size_t count, uint8_t* mask) {
  uint32_t set = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const bool fire = IsFireColor((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    mask[i] = fire ? static_cast<uint8_t>(kMaskMark) : uint8_t{0};
    // Adding the bool as 0 or 1 keeps the count free of a branch too.
    set += static_cast<uint32_t>(fire);
  }
  return set;
}

}  // namespace

int64_t ConvertArgbToFireMaskCounted(const uint32_t* pixels, int32_t width, int32_t height,
                                     uint8_t* mask) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  // Widened before multiplying, since 50000 x 50000 already exceeds int32_t.
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  int64_t set = 0;
  for (std::size_t first = 0; first < total; first += kCountBlock) {
    // The last block takes the remainder: 2,500,000 pixels give two blocks of 1,048,576 and one of
    // 402,848.
    const std::size_t count = std::min(kCountBlock, total - first);
    set += ClassifyAndCountRun(pixels + first, count, mask + first);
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
