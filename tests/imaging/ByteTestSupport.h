#pragma once
// Helpers of the tests that hold the byte operators against their plain references:
// random test images of awkward sizes and values, and a comparison that names the first
// differing pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "reference/PixelGrid.h"

namespace tarquel::testing {

// Compares two row-major images of width columns and names the first differing pixel.
template <typename Actual, typename Expected>
::testing::AssertionResult SameImage(const Actual* actual, const Expected* expected,
                                     std::size_t count, int32_t width) {
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int64_t>(actual[i]) != static_cast<int64_t>(expected[i])) {
      return ::testing::AssertionFailure()
             << "first mismatch at (x, y) = (" << i % width << ", " << i / width << "): got "
             << +actual[i] << ", expected " << +expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Sizes from 0 to 5 often, otherwise up to limit, so that every frame rule meets grids too
// small for it.
inline int32_t RandomExtent(std::mt19937& random, int32_t limit) {
  if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
    return std::uniform_int_distribution<int32_t>(0, 5)(random);
  }
  return std::uniform_int_distribution<int32_t>(0, limit)(random);
}

// Bytes of a few kinds: blocks of 0 and 255 (masks that dilate and erode into shapes), sparse
// set cells, any byte value (1, 128, 254 count as neither set nor clear), and grey pictures of
// rectangles with noise (strong and weak edges).
inline std::vector<uint8_t> RandomBytes(std::mt19937& random, int32_t width, int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<uint8_t> image(count);
  if (count == 0) {
    return image;
  }
  std::uniform_int_distribution<int> level(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  const int kind = std::uniform_int_distribution<int>(0, 4)(random);
  const uint8_t special[] = {0, 255, 0, 255, 1, 128, 254};
  std::uniform_int_distribution<int> pick(0, 6);
  auto paintRectangles = [&](auto value) {
    const int rectangles = std::uniform_int_distribution<int>(1, 8)(random);
    for (int r = 0; r < rectangles; ++r) {
      const int x0 = std::uniform_int_distribution<int>(0, width - 1)(random);
      const int y0 = std::uniform_int_distribution<int>(0, height - 1)(random);
      const int x1 = std::uniform_int_distribution<int>(x0, width - 1)(random);
      const int y1 = std::uniform_int_distribution<int>(y0, height - 1)(random);
      const uint8_t fill = value();
      for (int y = y0; y <= y1; ++y) {
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(y) * width + x0, x1 - x0 + 1, fill);
      }
    }
  };
  switch (kind) {
    case 0:
      paintRectangles([&] { return static_cast<uint8_t>(percent(random) < 50 ? 0 : 255); });
      break;
    case 1: {
      const int density = percent(random) / 4 + 1;
      for (uint8_t& byte : image) {
        byte = percent(random) < density ? 255 : 0;
      }
      break;
    }
    case 2:
      for (uint8_t& byte : image) {
        byte = percent(random) < 70 ? special[pick(random)] : static_cast<uint8_t>(level(random));
      }
      break;
    default: {
      std::fill(image.begin(), image.end(), static_cast<uint8_t>(level(random)));
      paintRectangles([&] { return static_cast<uint8_t>(level(random)); });
      if (kind == 4) {
        std::uniform_int_distribution<int> noise(-15, 15);
        for (uint8_t& byte : image) {
          byte = static_cast<uint8_t>(std::clamp(byte + noise(random), 0, 255));
        }
      }
      break;
    }
  }
  return image;
}

inline reference::PixelGrid GridFromBytes(const std::vector<uint8_t>& bytes, int32_t width,
                                          int32_t height) {
  reference::PixelGrid grid(width, height);
  std::copy(bytes.begin(), bytes.end(), grid.data());
  return grid;
}

}  // namespace tarquel::testing
