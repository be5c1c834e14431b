#include "imaging/ByteMorphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "imaging/ByteFireMeasures.h"
#include "reference/Morphology.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::PixelGrid;

using testing::GridFromBytes;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

enum class Step { kDilate, kErode };

void ApplyToBytes(Step step, std::vector<uint8_t>& mask, int32_t width, int32_t height) {
  if (step == Step::kDilate) {
    DilateMaskBytes(mask.data(), width, height);
  } else {
    ErodeMaskBytes(mask.data(), width, height);
  }
}

void ApplyPlain(Step step, PixelGrid& grid, int32_t width, int32_t height) {
  if (step == Step::kDilate) {
    DilateGrid(grid, width, height);
  } else {
    ErodeGrid(grid, width, height);
  }
}

// Runs a sequence of steps on the same random masks both ways and compares after every step,
// so that each step also meets the frames that the step before it left.
void ExpectSameAsGrids(const std::vector<Step>& steps, int trials, uint32_t seed) {
  std::mt19937 random(seed);
  for (int trial = 0; trial < trials; ++trial) {
    const int32_t width = RandomExtent(random, trial % 10 == 0 ? 90 : 24);
    const int32_t height = RandomExtent(random, trial % 10 == 0 ? 90 : 24);
    std::vector<uint8_t> mask = RandomBytes(random, width, height);
    PixelGrid grid = GridFromBytes(mask, width, height);
    for (std::size_t s = 0; s < steps.size(); ++s) {
      ApplyToBytes(steps[s], mask, width, height);
      ApplyPlain(steps[s], grid, width, height);
      ASSERT_TRUE(SameImage(mask.data(), grid.data(), mask.size(), width))
          << "trial " << trial << ", " << width << " x " << height << ", after step " << s;
    }
  }
}

TEST(DilateMaskBytes, MatchesDilateGridOnRandomMasks) {
  ExpectSameAsGrids({Step::kDilate}, 3000, 101);
}

// The counting dilation gives the plain dilation's cells and counts its 255s, also on rows
// wider than 65536 bytes and on masks whose input holds other values.
TEST(DilateMaskBytesCounted, GivesTheDilationAndCountsItsSetCells) {
  std::mt19937 random(515);
  for (int trial = 0; trial < 600; ++trial) {
    const bool wide = trial % 50 == 0;
    const int32_t width = wide ? 70000 + trial : RandomExtent(random, 60);
    const int32_t height = wide ? 4 : RandomExtent(random, 60);
    std::vector<uint8_t> counted = RandomBytes(random, width, height);
    std::vector<uint8_t> plain = counted;
    const int64_t set = DilateMaskBytesCounted(counted.data(), width, height);
    DilateMaskBytes(plain.data(), width, height);
    ASSERT_EQ(counted, plain) << "trial " << trial;
    ASSERT_EQ(set, std::count(plain.begin(), plain.end(), 255)) << "trial " << trial;
  }
}

TEST(ErodeMaskBytes, MatchesErodeGridOnRandomMasks) {
  ExpectSameAsGrids({Step::kErode}, 3000, 202);
}

// The measuring erosion leaves the plain erosion's cells and measures them as the colour
// measure does, on masks too small to erode (all rows are then measured as they are), on
// masks holding other values than 0 and 255, and on wide rows.
TEST(ErodeMaskBytesMeasured, GivesTheErosionAndItsColorMeasure) {
  std::mt19937 random(616);
  for (int trial = 0; trial < 1500; ++trial) {
    const bool wide = trial % 100 == 0;
    const int32_t width = wide ? 70000 + trial : RandomExtent(random, 60);
    const int32_t height = wide ? 6 : RandomExtent(random, 60);
    std::vector<uint8_t> measured = RandomBytes(random, width, height);
    std::vector<uint8_t> plain = measured;
    const int32_t measure = ErodeMaskBytesMeasured(measured.data(), width, height);
    ErodeMaskBytes(plain.data(), width, height);
    ASSERT_EQ(measured, plain) << "trial " << trial << ", " << width << " x " << height;
    ASSERT_EQ(measure, MeasureFireMaskBytes(plain.data(), width, height))
        << "trial " << trial << ", " << width << " x " << height;
  }
  std::vector<uint8_t> none(4, 255);
  EXPECT_EQ(ErodeMaskBytesMeasured(none.data(), -2, 2), 0);
  EXPECT_EQ(ErodeMaskBytesMeasured(none.data(), 2, -2), 0);
}

TEST(ByteMorphology, ColorHalfSequenceMatchesGrids) {
  // Two dilations and one erosion, as the colour half runs them, then erosions as the window
  // repeats them: the second dilation reads the frame that the first cleared.
  ExpectSameAsGrids({Step::kDilate, Step::kDilate, Step::kErode, Step::kErode, Step::kErode}, 1500,
                    303);
}

TEST(DilateMaskBytes, GrowsSinglePixelToBlocks) {
  const int32_t width = 11;
  const int32_t height = 9;
  std::vector<uint8_t> mask(width * height, 0);
  mask[4 * width + 5] = 255;
  DilateMaskBytes(mask.data(), width, height);
  DilateMaskBytes(mask.data(), width, height);
  int set = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool inBlock = x >= 3 && x <= 7 && y >= 2 && y <= 6;
      EXPECT_EQ(mask[y * width + x], inBlock ? 255 : 0) << "(" << x << ", " << y << ")";
      set += mask[y * width + x] == 255;
    }
  }
  EXPECT_EQ(set, 25);
}

TEST(ByteMorphology, NegativeSizesTouchNothing) {
  std::vector<uint8_t> mask = {255, 0, 7};
  DilateMaskBytes(mask.data(), -3, 1);
  ErodeMaskBytes(mask.data(), 3, -1);
  EXPECT_EQ(mask, (std::vector<uint8_t>{255, 0, 7}));
}

}  // namespace
}  // namespace tarquel
