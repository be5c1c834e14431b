#include "edge/FastSmoothing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "edge/GaussianKernel.h"
#include "reference/EdgeDetector.h"
#include "reference/FastStages.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::SmoothFast;
using reference::SmoothRowsFast;
using reference::SmoothSeparable;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

TEST(FastSmoothing, TheDetectorsKernelSumsToNearlyOne) {
  // The premise of the short forms: the reference's own total, added in tap order.
  const std::vector<double> kernel = BuildGaussianKernel(kEdgeSigma);
  ASSERT_EQ(kernel.size(), 5u);
  double total = 0.0;
  for (const double weight : kernel) {
    total += weight;
    EXPECT_GE(weight, DBL_MIN);
  }
  EXPECT_EQ(total, kNearlyOne);
  EXPECT_NE(total, 1.0);
}

TEST(FastSmoothing, TruncatedColumnSumsKeepTheirValueThroughTheDivision) {
  // Every non-negative int32, far past the column sums the smoothing can make (0..255), in
  // blocks whose mismatches are counted without a branch, so the loop runs as vectors.
  constexpr int64_t kBlock = int64_t{1} << 20;
  for (int64_t start = 0; start <= std::numeric_limits<int32_t>::max(); start += kBlock) {
    int64_t mismatches = 0;
    for (int64_t n = start; n < start + kBlock; ++n) {
      const int32_t whole = static_cast<int32_t>(n);
      mismatches += static_cast<int32_t>(whole / kNearlyOne) != whole;
    }
    ASSERT_EQ(mismatches, 0) << "in the block from " << start;
  }
}

// Counts the doubles x for which the bit form differs from the division, naming the first.
::testing::AssertionResult SameQuotients(const std::vector<double>& values) {
  for (const double x : values) {
    const double expected = x / kNearlyOne;
    const double actual = DivideByNearlyOne(x);
    if (std::bit_cast<uint64_t>(actual) != std::bit_cast<uint64_t>(expected)) {
      return ::testing::AssertionFailure()
             << "x = " << std::hexfloat << x << ": got " << actual << ", expected " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FastSmoothing, BitFormDividesLikeTheDivisionAroundEveryRoundingBoundary) {
  // The quotient depends only on the fraction field within a binade; the rule changes at
  // fraction 2^51 - 1 and carries into the exponent at the top. Every fraction in windows of
  // 2^16 around 0, the change and the top, in every binade the row pass can reach (from below
  // the smallest weight, 2^-19, to 256), and at the ends of the normal range.
  constexpr uint64_t kWindow = uint64_t{1} << 16;
  const uint64_t starts[] = {0, (uint64_t{1} << 51) - 1 - kWindow / 2,
                             (uint64_t{1} << 52) - kWindow};
  std::vector<double> values = {0.0, DBL_MIN, DBL_MAX / 2};
  for (int exponent = -30; exponent <= 9; ++exponent) {
    const uint64_t exponentBits = static_cast<uint64_t>(exponent + 1023) << 52;
    for (const uint64_t start : starts) {
      for (uint64_t fraction = start; fraction < start + kWindow; ++fraction) {
        values.push_back(std::bit_cast<double>(exponentBits | fraction));
      }
    }
  }
  EXPECT_TRUE(SameQuotients(values));
}

TEST(FastSmoothing, BitFormDividesEveryRowPassValueOfOneOrTwoTaps) {
  // Every value the row pass makes from one or two non-zero bytes, exhaustively, and ten
  // million of five bytes at random.
  const std::vector<double> w = BuildGaussianKernel(kEdgeSigma);
  std::vector<double> values;
  for (int first = 0; first < 5; ++first) {
    for (int second = first + 1; second < 5; ++second) {
      for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
          double bytes[5] = {0, 0, 0, 0, 0};
          bytes[first] = a;
          bytes[second] = b;
          double sum = bytes[0] * w[0];
          for (int tap = 1; tap < 5; ++tap) {
            sum += bytes[tap] * w[tap];
          }
          values.push_back(sum);
        }
      }
    }
  }
  ASSERT_TRUE(SameQuotients(values));
  values.clear();
  std::mt19937 random(8);
  std::uniform_int_distribution<int> level(0, 255);
  for (int i = 0; i < 10'000'000; ++i) {
    double sum = level(random) * w[0];
    for (int tap = 1; tap < 5; ++tap) {
      sum += level(random) * w[tap];
    }
    values.push_back(sum);
  }
  EXPECT_TRUE(SameQuotients(values));
}

TEST(SmoothFast, MatchesSmoothSeparableOnRandomPictures) {
  std::mt19937 random(99);
  // The detector's sigma, kernels of 3 and 7 taps, sigma 0 (the one-tap kernel), a wide one,
  // and narrow ones whose outer weights are tiny (0.1) or subnormal (0.026).
  const double sigmas[] = {kEdgeSigma, kEdgeSigma, 0.3, 1.0, 0.0, 2.2, 0.1, 0.026};
  const int32_t awkwardWidths[] = {0, 1, 2, 3, 4, 5, 6, 63, 64, 65, 129};
  for (int run = 0; run < 900; ++run) {
    const int32_t width = run % 2 == 0 ? awkwardWidths[run / 2 % 11] : RandomExtent(random, 90);
    const int32_t height = RandomExtent(random, 30);
    const double sigma = sigmas[run % 8];
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", sigma " + std::to_string(sigma));
    std::vector<uint8_t> expected(image.size(), 77);
    SmoothSeparable(image.data(), width, height, sigma, expected.data());
    std::vector<uint8_t> smoothed(image.size(), 78);
    SmoothFast(image.data(), width, height, sigma, smoothed.data());
    ASSERT_TRUE(SameImage(smoothed.data(), expected.data(), image.size(), width));
  }
}

TEST(SmoothRowsFast, BandsGiveTheWholePicturesRows) {
  std::mt19937 random(3);
  for (const int32_t height : {1, 2, 3, 7, 40}) {
    const int32_t width = 67;
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    std::vector<uint8_t> expected(image.size());
    SmoothSeparable(image.data(), width, height, kEdgeSigma, expected.data());
    std::vector<double> scratch(FastSmoothingScratch(width, kEdgeSigma));
    for (const int32_t bandRows : {1, 2, 3, 5, 13}) {
      std::vector<uint8_t> smoothed(image.size(), 77);
      // Backwards, so that no band can lean on rows a previous band left in the scratch.
      for (int32_t first = (height - 1) / bandRows * bandRows; first >= 0; first -= bandRows) {
        SmoothRowsFast(image.data(), width, height, kEdgeSigma, first, first + bandRows,
                       scratch.data(), smoothed.data());
      }
      ASSERT_TRUE(SameImage(smoothed.data(), expected.data(), image.size(), width))
          << "height " << height << ", bands of " << bandRows;
    }
  }
}

}  // namespace
}  // namespace tarquel
