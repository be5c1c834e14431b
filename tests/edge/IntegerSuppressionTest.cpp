/*
 * Holds the integer form of the edge thinning to the results of the reference that decides with
 * doubles. ReferenceThinning runs the reference and derives the histogram that must come with its
 * candidates; ExpectSameThinning runs ThinByIntegers on the same magnitudes and smoothed bytes and
 * requires identical candidates and counts. The tests feed that pair random pictures, ramps full
 * of ties and magnitudes from the whole 16-bit range. The last test compares ThinRowsByIntegers,
 * called band by band, with one ThinByIntegers call over the whole picture.
 */
#include "edge/IntegerSuppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "edge/EdgePlanes.h"
#include "reference/EdgeDetector.h"
#include "reference/FastStages.h"
#include "tests/edge/EdgeStageSupport.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::ComputeDifferences;
using reference::ThinByIntegers;
using reference::ThinByNonMaxima;
using reference::ThinRowsByIntegers;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

// ThinByNonMaxima on the same inputs, and the candidates' histogram counted from its result.
struct ReferenceThinning {
  std::vector<uint8_t> candidates;
  MagnitudeHistogram histogram = MagnitudeHistogram(kMagnitudeBins, 0);
  int64_t integerTies = 0;  // pixels where a multiplied-out side equals m * l

  ReferenceThinning(const std::vector<uint16_t>& magnitudes, const std::vector<uint8_t>& smoothed,
                    int32_t width, int32_t height)
      : candidates(smoothed.size()) {
    const std::size_t count = smoothed.size();
    std::vector<int32_t> dx(count), dy(count);
    ComputeDifferences(smoothed.data(), width, height, dx.data(), dy.data());
    // The reference reads 32-bit magnitudes, so the 16-bit ones are widened without changing a
    // value.
    const std::vector<int32_t> wide(magnitudes.begin(), magnitudes.end());
    ThinByNonMaxima(wide.data(), dx.data(), dy.data(), width, height, candidates.data());
    for (std::size_t i = 0; i < count; ++i) {
      // Magnitudes can reach 65535 in these tests, so the bound keeps the index inside the
      // histogram; a candidate at or above kMagnitudeBins stays marked but is not counted.
      if (candidates[i] == kCandidateMark && wide[i] < kMagnitudeBins) {
        ++histogram[wide[i]];
      }
    }
    // Ties on the horizontal and vertical axes are the commonest; counting those shows the
    // cases the double formula must decide are there.
    for (int32_t y = 1; y + 1 < height; ++y) {
      // Border pixels are left out because the neighbours read below lie one row or one column
      // away; a picture under 3 pixels wide or high counts no ties.
      for (int32_t x = 1; x + 1 < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        const int32_t larger = std::max(std::abs(dx[i]), std::abs(dy[i]));
        if (larger == 0 || wide[i] == 0) {
          continue;
        }
        // Equal differences fall to the horizontal pair, which cannot alter the count: a tie needs
        // the smaller difference to be 0, and the larger one is not 0 here.
        const bool steep = std::abs(dy[i]) > std::abs(dx[i]);
        const int32_t b = steep ? wide[i - width] : wide[i + 1];
        const int32_t d = steep ? wide[i + width] : wide[i - 1];
        const int32_t smaller = std::min(std::abs(dx[i]), std::abs(dy[i]));
        // With the smaller difference 0 the gradient lies along an axis, so the magnitude is
        // compared with the two neighbours on it. A pixel that equals both still adds 1.
        integerTies += (smaller == 0) & ((wide[i] == b) | (wide[i] == d));
      }
    }
  }
};

void ExpectSameThinning(const std::vector<uint16_t>& magnitudes,
                        const std::vector<uint8_t>& smoothed, int32_t width, int32_t height,
                        int64_t* ties = nullptr) {
  const ReferenceThinning expected(magnitudes, smoothed, width, height);
  std::vector<uint8_t> candidates(smoothed.size(), 77);
  // Starts with the wrong size and stale counts, so the histograms match only if ThinByIntegers
  // sizes and clears its output itself.
  MagnitudeHistogram histogram(3, 9);
  ThinByIntegers(magnitudes.data(), smoothed.data(), width, height, candidates.data(), histogram);
  ASSERT_TRUE(SameImage(candidates.data(), expected.candidates.data(), candidates.size(), width));
  ASSERT_EQ(histogram, expected.histogram);
  // A failed ASSERT returns from this function, so ties are added just for pictures that matched.
  if (ties != nullptr) {
    *ties += expected.integerTies;
  }
}

TEST(ThinByIntegers, MatchesThinByNonMaximaOnRandomPictures) {
  std::mt19937 random(4242);
  const int32_t awkwardWidths[] = {0, 1, 2, 3, 4, 5, 63, 64, 65, 127, 129};
  for (int run = 0; run < 800; ++run) {
    // Even runs step through the 11 listed widths (run 0 takes 0, run 20 takes 129, run 22 takes 0
    // again); odd runs draw a random one.
    const int32_t width = run % 2 == 0 ? awkwardWidths[run / 2 % 11] : RandomExtent(random, 100);
    const int32_t height = RandomExtent(random, 40);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height));
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    const testing::ReferenceStages stages(image, width, height, kEdgeSigma, kLowThresholdRatio,
                                          kHighThresholdRatio);
    ExpectSameThinning(stages.magnitudes, stages.smoothed, width, height);
  }
}

TEST(ThinByIntegers, DecidesTiesAsTheDoublesDo) {
  // Plateaus: ramps of constant slope give equal magnitudes all along, and quantised
  // magnitudes of a few levels tie with their neighbours everywhere; every gradient direction
  // and both signs, so each of the four cases meets its ties.
  std::mt19937 random(9);
  int64_t ties = 0;
  const int32_t width = 37;
  const int32_t height = 29;
  for (int angle = 0; angle < 360; angle += 15) {
    const double cx = std::cos(angle * 3.141592653589793 / 180.0);
    const double cy = std::sin(angle * 3.141592653589793 / 180.0);
    for (const int levels : {1, 2, 3, 361}) {
      std::vector<uint8_t> smoothed(static_cast<std::size_t>(width) * height);
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          // The slope is 3 levels per pixel along the angle. At angle 0 the ramp runs from 128 -
          // 54 = 74 at x = 0 to 182 at x = 36; even towards the corners it stays within a byte, so
          // clamping flattens nothing.
          const double v = 128 + 3 * cx * (x - width / 2) + 3 * cy * (y - height / 2);
          smoothed[static_cast<std::size_t>(y) * width + x] =
              static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
      std::vector<uint16_t> magnitudes(smoothed.size());
      std::uniform_int_distribution<int> level(0, levels - 1);
      for (uint16_t& m : magnitudes) {
        // 361 selects a plane of constant 7 rather than a number of levels. Otherwise 1 gives all
        // 5, 2 gives 5 or 45, and 3 adds 85. These values are independent of the ramp, which
        // supplies just the gradient directions.
        m = static_cast<uint16_t>(levels == 361 ? 7 : 5 + 40 * level(random));
      }
      SCOPED_TRACE("angle " + std::to_string(angle) + ", levels " + std::to_string(levels));
      ExpectSameThinning(magnitudes, smoothed, width, height, &ties);
    }
  }
  // Guards against a pass in which the inputs hardly produced any ties to decide.
  EXPECT_GT(ties, 5000);
}

TEST(ThinByIntegers, HoldsForAnySixteenBitMagnitude) {
  // Magnitudes the detector never makes (up to 65535, past the histogram) against random
  // smoothed bytes: the integer sides still fit and still decide as the doubles.
  std::mt19937 random(31337);
  for (int run = 0; run < 200; ++run) {
    // At least 3 in each direction, so every picture has an interior pixel to thin.
    const int32_t width = std::uniform_int_distribution<int32_t>(3, 70)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(3, 30)(random);
    std::vector<uint8_t> smoothed = RandomBytes(random, width, height);
    std::vector<uint16_t> magnitudes(smoothed.size());
    const int top = run % 2 == 0 ? 65535 : 1100;
    std::uniform_int_distribution<int> level(0, top);
    for (uint16_t& m : magnitudes) {
      m = static_cast<uint16_t>(level(random));
    }
    SCOPED_TRACE("run " + std::to_string(run));
    ExpectSameThinning(magnitudes, smoothed, width, height);
  }
}

TEST(ThinRowsByIntegers, BandsAddUpToTheWholePicture) {
  // Consecutive cuts are bands; ranges reaching outside the picture are clipped, an empty or
  // reversed one does nothing, and the bands may come in any order.
  std::mt19937 random(5);
  const int32_t width = 65;
  const int32_t height = 23;
  const std::vector<uint8_t> image = RandomBytes(random, width, height);
  const testing::ReferenceStages stages(image, width, height, kEdgeSigma, kLowThresholdRatio,
                                        kHighThresholdRatio);
  std::vector<uint8_t> whole(image.size());
  MagnitudeHistogram wholeHistogram;
  ThinByIntegers(stages.magnitudes.data(), stages.smoothed.data(), width, height, whole.data(),
                 wholeHistogram);
  // In the first list the bands are [-3, 1), [1, 2) and [2, 30), clipped to rows 0 to 22. In the
  // last, 5 to 23 comes first, 23 to 0 is the reversed range, and 0 to 5 completes the picture.
  // Each list covers every row once, so no count is doubled.
  for (const std::vector<int32_t>& cuts :
       {std::vector<int32_t>{-3, 1, 2, 30}, {0, 11, 12, 23}, {0, 22, 23}, {5, 23, 0, 5}}) {
    std::vector<uint8_t> banded(image.size(), 77);
    // The row form gets a bare pointer, so the bins must be allocated and zeroed here; the bands
    // then add to the same counts.
    MagnitudeHistogram histogram(kMagnitudeBins, 0);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      ThinRowsByIntegers(stages.magnitudes.data(), stages.smoothed.data(), width, height, cuts[i],
                         cuts[i + 1], banded.data(), histogram.data());
    }
    ASSERT_TRUE(SameImage(banded.data(), whole.data(), whole.size(), width));
    EXPECT_EQ(histogram, wholeHistogram);
  }
}

}  // namespace
}  // namespace tarquel
