/*
 * Checks an edge detector stage by stage on hand-worked pictures, then as a whole against a plain
 * second implementation kept here. The stages hand their buffers on in a fixed order: smoothing,
 * differences, magnitudes, thinning to candidates, thresholds picked from the candidates'
 * histogram, and linking of weak candidates to strong ones. Thinning and linking share one byte
 * image whose pixels are zero, candidate or edge, and linking rewrites it in place. Comparisons
 * between images are exact, which makes the order of truncations and roundings part of what is
 * tested.
 */
#include "reference/EdgeDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarquel::reference {
namespace {

// Compares two row-major images of one size and names the first differing pixel.
template <typename Value>
::testing::AssertionResult ImagesEqual(const std::vector<Value>& actual,
                                       const std::vector<Value>& expected, int32_t width) {
  // Equal sizes are settled first, so the loop can index both images with one counter. The width
  // serves only to name a mismatch, so two empty images compare equal even with width 0.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      // The unary plus promotes uint8_t to int, so that a pixel prints as a number and not as a
      // character.
      return ::testing::AssertionFailure()
             << "first mismatch at (x, y) = (" << i % width << ", " << i / width << "): got "
             << +actual[i] << ", expected " << +expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The row is widened before the multiplication, so the product is formed in size_t; x and y must
// not be negative.
std::size_t Index(int32_t x, int32_t y, int32_t width) {
  return static_cast<std::size_t>(y) * width + x;
}

std::vector<uint8_t> Smooth(const std::vector<uint8_t>& image, int32_t width, int32_t height,
                            double sigma) {
  std::vector<uint8_t> smoothed(image.size(), 77);
  SmoothSeparable(image.data(), width, height, sigma, smoothed.data());
  return smoothed;
}

// ---------------------------------------------------------------------------------------------
// A plain transcription of the detector, one pixel at a time, with nested following. It is
// the reference for the row-wise passes and the work-list following.

std::vector<double> ReferenceKernel(double sigma) {
  // The length is odd, which gives the kernel a centre tap: sigma 1.0 gives 2 * 3 + 1 = 7 taps
  // with the centre at 3, and sigma 0.33 gives 3 taps. Sigma must be above 0, since it is also a
  // divisor below.
  const int length = static_cast<int>(2 * std::ceil(3 * sigma) + 1);
  const int centre = length / 2;
  std::vector<double> kernel(length);
  double sum = 0;
  for (int i = 0; i < length; ++i) {
    const double d = i - centre;
    kernel[i] = std::exp(-0.5 * d * d / (sigma * sigma)) / (std::sqrt(2 * kKernelPi) * sigma);
    sum += kernel[i];
  }
  for (int i = 0; i < length; ++i) {
    kernel[i] /= sum;
  }
  return kernel;
}

std::vector<uint8_t> ReferenceSmooth(const std::vector<uint8_t>& image, int w, int h,
                                     double sigma) {
  const std::vector<double> kernel = ReferenceKernel(sigma);
  const int half = static_cast<int>(kernel.size()) / 2;
  // The row pass keeps its fractions in double; only the column pass truncates, so the two passes
  // cannot be swapped without changing results.
  std::vector<double> rowPass(image.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The sum covers only taps that fall inside the picture, and total is their weight. The
      // centre tap is inside for every pixel, so total is above 0 even in a picture one pixel
      // wide.
      double s = 0, total = 0;
      for (int k = -half; k <= half; ++k) {
        if (x + k >= 0 && x + k < w) {
          s += image[y * w + x + k] * kernel[half + k];
          total += kernel[half + k];
        }
      }
      rowPass[y * w + x] = s / total;
    }
  }
  std::vector<uint8_t> out(image.size());
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      double s = 0, total = 0;
      for (int k = -half; k <= half; ++k) {
        if (y + k >= 0 && y + k < h) {
          s += rowPass[(y + k) * w + x] * kernel[half + k];
          total += kernel[half + k];
        }
      }
      // The sum is truncated before the division and again after it. In a uniform column of 50
      // where the taps inside weigh 0.9596, 47.98 becomes 47, 47 / 0.9596 is 48.98 and the pixel
      // is 48; dividing first would give about 50.
      out[y * w + x] = static_cast<uint8_t>(static_cast<int>(static_cast<int>(s) / total));
    }
  }
  return out;
}

// Grows edges outward from a strong pixel by recursion. It works on the caller's vectors through
// references, so both must outlive it.
struct ReferenceFollower {
  std::vector<uint8_t>& edges;
  const std::vector<int32_t>& magnitudes;
  int w;
  int low;

  // Neighbours are indexed without a bounds check, so (x, y) must not lie on the border.
  // ReferenceCanny keeps to this because it marks candidates only in the interior.
  void Follow(int y, int x) {
    static const int kOffsets[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                       {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (const auto& offset : kOffsets) {
      const int nx = x + offset[0];
      const int ny = y + offset[1];
      if (edges[ny * w + nx] == 128 && magnitudes[ny * w + nx] >= low) {
        // Marking before the recursive call is what ends it: a marked pixel no longer equals 128
        // and is not entered again. The depth can still reach the number of candidates, at most 62
        // * 62 for a 64 x 64 picture.
        edges[ny * w + nx] = 255;
        Follow(ny, nx);
      }
    }
  }
};

// Builds a histogram of candidate magnitudes and walks it upwards until the wanted share is
// covered; low is then a rounded fraction of high.
void ReferenceThresholds(const std::vector<int32_t>& magnitudes, const std::vector<uint8_t>& edges,
                         double highRatio, double lowRatio, int& high, int& low) {
  int bins[1024] = {};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i] == 128) {
      // The magnitude indexes the table unchecked. Differences of 8-bit levels stay within 255, so
      // the largest is sqrt(255^2 + 255^2) = 360.6, rounded to 361, well below 1024.
      ++bins[magnitudes[i]];
    }
  }
  int total = 0, top = 0;
  for (int m = 0; m < 1024; ++m) {
    total += bins[m];
    if (m >= 1 && bins[m] != 0) {
      top = m;
    }
  }
  // For ten candidates of 5, ten of 20 and five of 40 with ratios 0.79 and 0.4, target is
  // trunc(19.75 + 0.5) = 20; the running count reaches 20 at magnitude 20, so high is 20 and low
  // is trunc(8.5) = 8.
  const int target = static_cast<int>(total * highRatio + 0.5);
  int i = 1, running = bins[1];
  // The walk goes no further than top - 1, so high lies below the strongest magnitude whenever
  // that is at least 2. Without candidates top is 0, the loop does not run and high is 1.
  while (i < top - 1 && running < target) {
    ++i;
    running += bins[i];
  }
  high = i;
  low = static_cast<int>(high * lowRatio + 0.5);
}

std::vector<uint8_t> ReferenceCanny(const std::vector<uint8_t>& image, int w, int h, double sigma,
                                    double lowRatio, double highRatio) {
  const std::vector<uint8_t> smoothed = ReferenceSmooth(image, w, h, sigma);
  std::vector<int32_t> dx(image.size()), dy(image.size()), magnitude(image.size());
  auto I = [&](int x, int y) { return static_cast<int>(smoothed[y * w + x]); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Clamping the coordinates makes the difference one-sided at the border: at x = 0 it is I(1)
      // - I(0), while inside it spans two pixels and is not halved for that.
      dx[y * w + x] = I(std::min(x + 1, w - 1), y) - I(std::max(x - 1, 0), y);
      dy[y * w + x] = I(x, std::min(y + 1, h - 1)) - I(x, std::max(y - 1, 0));
      const int squares = dx[y * w + x] * dx[y * w + x] + dy[y * w + x] * dy[y * w + x];
      magnitude[y * w + x] = static_cast<int>(std::sqrt(static_cast<double>(squares)) + 0.5);
    }
  }
  std::vector<uint8_t> edges(image.size(), 0);
  auto M = [&](int x, int y) { return magnitude[y * w + x]; };
  // Border pixels lack a full ring of neighbours and stay 0; with a width or height of 2 or less
  // nothing is visited.
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int m = M(x, y);
      // A zero magnitude comes only from gx = gy = 0, so skipping it keeps the divisions below
      // from being 0 / 0 and stops flat areas from becoming candidates by ties.
      if (m == 0) {
        continue;
      }
      const int gx = dx[y * w + x], gy = dy[y * w + x];
      double t;
      int a, b, c, d;
      // The larger component picks the axis: b and d are the straight neighbours on it, a and c
      // the diagonal ones on the same sides, and t, between 0 and 1, says how far the gradient
      // leans to the diagonal.
      if (std::abs(gy) > std::abs(gx)) {
        t = static_cast<double>(std::abs(gx)) / std::abs(gy);
        b = M(x, y - 1);
        d = M(x, y + 1);
        // y grows downwards, so components of one sign point along the diagonal from up-left to
        // down-right, and opposite signs along the other. With one component 0, t is 0 and the
        // diagonal chosen has no weight.
        if (gx * gy > 0) {
          a = M(x - 1, y - 1);
          c = M(x + 1, y + 1);
        } else {
          a = M(x + 1, y - 1);
          c = M(x - 1, y + 1);
        }
      } else {
        t = static_cast<double>(std::abs(gy)) / std::abs(gx);
        b = M(x + 1, y);
        d = M(x - 1, y);
        if (gx * gy > 0) {
          a = M(x + 1, y + 1);
          c = M(x - 1, y - 1);
        } else {
          a = M(x + 1, y - 1);
          c = M(x - 1, y + 1);
        }
      }
      // p and q are the magnitudes interpolated where the gradient line crosses the ring of
      // neighbours on either side. Ties are kept, so a step whose two columns are equally steep
      // yields both.
      const double p = t * a + (1 - t) * b;
      const double q = t * c + (1 - t) * d;
      edges[y * w + x] = (m >= p && m >= q) ? 128 : 0;
    }
  }
  int high = 0, low = 0;
  // Thresholds must be picked before a pixel turns 255, as only pixels still at 128 are counted.
  // The ratios go in high first, the reverse of this function's own parameters, and a swapped pair
  // would compile unnoticed.
  ReferenceThresholds(magnitude, edges, highRatio, lowRatio, high, low);
  ReferenceFollower follower{edges, magnitude, w, low};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (edges[y * w + x] == 128 && magnitude[y * w + x] >= high) {
        edges[y * w + x] = 255;
        follower.Follow(y, x);
      }
    }
  }
  // Candidates still at 128 were neither strong nor linked to a strong pixel, so they are dropped.
  for (uint8_t& byte : edges) {
    byte = byte == 255 ? 255 : 0;
  }
  return edges;
}

// ---------------------------------------------------------------------------------------------
// Kernel

// ---------------------------------------------------------------------------------------------
// Smoothing

TEST(SmoothSeparable, TopRowTruncatesTheSumBeforeDividing) {
  // Down the column the row pass gives 10, 250, 250. In the top row the taps of offsets 0, +1
  // and +2 weigh W = 0.9596: S = 19.29, 19 / W = 19.80 -> 19 (S / W first would give 20).
  struct Row {
    const char* name;
    int32_t width;
  };
  // Both widths must agree: one column leaves only the centre tap in the row pass, and five equal
  // columns average to the same level, so the column pass meets the same numbers.
  for (const Row& row : {Row{"one column wide", 1}, Row{"uniform rows five wide", 5}}) {
    std::vector<uint8_t> image;
    for (const uint8_t level : {10, 250, 250}) {
      image.insert(image.end(), row.width, level);
    }
    const std::vector<uint8_t> smoothed = Smooth(image, row.width, 3, kEdgeSigma);
    for (int32_t x = 0; x < row.width; ++x) {
      EXPECT_EQ(smoothed[x], 19) << row.name << ", column " << x;
    }
  }
}

TEST(SmoothSeparable, UniformPictureLosesLevelsNextToTopAndBottom) {
  // Rows 0 and last: W = 0.9596; rows 1 and last - 1: W = 0.9999966. The output is
  // trunc(trunc(level * W) / W), worked by hand: 100 -> 95 -> 98.9986 -> 98 and
  // 100 -> 99 -> 99.0003 -> 99.
  struct Row {
    uint8_t level;
    uint8_t outerRow;
    uint8_t secondRow;
  };
  const int32_t width = 7;
  const int32_t height = 9;
  // Level 255 in the outer row: 255 * 0.9596 = 244.7 -> 244, and 244 / 0.9596 = 254.3 -> 254.
  // Level 1 falls to 0 already in the first truncation.
  for (const Row& row : {Row{1, 0, 0}, Row{10, 9, 9}, Row{100, 98, 99}, Row{255, 254, 254}}) {
    const std::vector<uint8_t> image(width * height, row.level);
    const std::vector<uint8_t> smoothed = Smooth(image, width, height, kEdgeSigma);
    for (int32_t x = 0; x < width; ++x) {
      SCOPED_TRACE("level " + std::to_string(row.level) + ", column " + std::to_string(x));
      EXPECT_EQ(smoothed[Index(x, 0, width)], row.outerRow);
      EXPECT_EQ(smoothed[Index(x, height - 1, width)], row.outerRow);
      EXPECT_EQ(smoothed[Index(x, 1, width)], row.secondRow);
      EXPECT_EQ(smoothed[Index(x, height - 2, width)], row.secondRow);
      // With the full kernel inside, the weights add up to 1 only within floating-point rounding,
      // so the truncated sum may be the level or one below it; both are accepted.
      for (int32_t y = 2; y < height - 2; ++y) {
        EXPECT_LE(smoothed[Index(x, y, width)], row.level) << "row " << y;
        EXPECT_GE(smoothed[Index(x, y, width)], row.level - 1) << "row " << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Differences and magnitudes

TEST(ComputeDifferences, AreUndividedAndOneSidedAtTheBorders) {
  struct Row {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> image;
    std::vector<int32_t> dx;
    std::vector<int32_t> dy;
  };
  // In the top row of the first picture dx starts with 30 - 10 = 20, one-sided, followed by 70 -
  // 10 = 60 across two pixels. Where a dimension is 1, both clamped neighbours are the pixel
  // itself and the difference is 0.
  const std::vector<Row> rows = {
      {"four by three",
       4,
       3,
       {10, 30, 70, 150, 20, 50, 100, 200, 40, 90, 160, 255},
       {20, 60, 120, 80, 30, 80, 150, 100, 50, 120, 165, 95},
       {10, 20, 30, 50, 30, 60, 90, 105, 20, 40, 60, 55}},
      {"one pixel wide", 1, 3, {5, 9, 20}, {0, 0, 0}, {4, 15, 11}},
      {"one pixel high, falling", 3, 1, {200, 9, 0}, {-191, -200, -9}, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The filler 999 lies outside the range -255 to 255 that differences of levels can have, so an
    // unwritten pixel shows.
    std::vector<int32_t> dx(row.image.size(), 999), dy(row.image.size(), 999);
    ComputeDifferences(row.image.data(), row.width, row.height, dx.data(), dy.data());
    EXPECT_TRUE(ImagesEqual(dx, row.dx, row.width)) << "x-differences";
    EXPECT_TRUE(ImagesEqual(dy, row.dy, row.width)) << "y-differences";
  }
}

TEST(ComputeMagnitude, RoundsTheLengthHalfUp) {
  struct Row {
    int32_t dx;
    int32_t dy;
    int32_t magnitude;
  };
  // sqrt(1 + 1) + 0.5 = 1.91 gives 1, sqrt(1 + 4) + 0.5 = 2.74 gives 2, and sqrt(255^2 + 255^2) +
  // 0.5 = 361.1 gives 361, the largest length two differences can have.
  const std::vector<Row> rows = {{3, 4, 5},       {1, 1, 1},        {1, 2, 2}, {-255, 0, 255},
                                 {255, 255, 361}, {-255, 255, 361}, {0, 0, 0}, {0, -7, 7}};
  std::vector<int32_t> dx, dy, expected;
  for (const Row& row : rows) {
    dx.push_back(row.dx);
    dy.push_back(row.dy);
    expected.push_back(row.magnitude);
  }
  const int32_t width = static_cast<int32_t>(rows.size());
  std::vector<int32_t> magnitudes(rows.size(), -1);
  ComputeMagnitude(dx.data(), dy.data(), width, 1, magnitudes.data());
  EXPECT_TRUE(ImagesEqual(magnitudes, expected, width));
}

// ---------------------------------------------------------------------------------------------
// Non-maximum suppression

TEST(ThinByNonMaxima, StepEdgeKeepsBothColumnsOfEqualMagnitude) {
  const int32_t width = 10;
  const int32_t height = 5;
  std::vector<uint8_t> smoothed(width * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      smoothed[Index(x, y, width)] = x < 5 ? 0 : 200;
    }
  }
  std::vector<int32_t> dx(smoothed.size()), dy(smoothed.size()), magnitudes(smoothed.size());
  ComputeDifferences(smoothed.data(), width, height, dx.data(), dy.data());
  ComputeMagnitude(dx.data(), dy.data(), width, height, magnitudes.data());
  std::vector<uint8_t> candidates(smoothed.size(), 77);
  ThinByNonMaxima(magnitudes.data(), dx.data(), dy.data(), width, height, candidates.data());

  std::vector<int32_t> expectedDifference(smoothed.size(), 0);
  std::vector<uint8_t> expectedCandidates(smoothed.size(), 0);
  for (int32_t y = 0; y < height; ++y) {
    // Columns 4 and 5 both see 200 - 0 across the step, so their magnitudes tie and both stay;
    // thinning leaves the border rows 0.
    for (const int32_t x : {4, 5}) {
      expectedDifference[Index(x, y, width)] = 200;
      if (y >= 1 && y <= height - 2) {
        expectedCandidates[Index(x, y, width)] = kCandidateMark;
      }
    }
  }
  EXPECT_TRUE(ImagesEqual(dx, expectedDifference, width)) << "x-differences";
  EXPECT_TRUE(ImagesEqual(magnitudes, expectedDifference, width)) << "magnitudes";
  EXPECT_TRUE(ImagesEqual(candidates, expectedCandidates, width)) << "candidates";
}

TEST(ThinByNonMaxima, ComparesWithNeighboursAlongTheGradient) {
  // A 3 x 3 picture: the centre has magnitude 100, every neighbour 50 unless the row says
  // otherwise.
  struct Neighbour {
    int32_t xOffset;
    int32_t yOffset;
    int32_t magnitude;
  };
  struct Row {
    const char* name;
    int32_t gx;
    int32_t gy;
    int32_t centre;
    std::vector<Neighbour> neighbours;
    bool candidate;
  };
  // The rows raise neighbours on and off the gradient's line, and only those on it may cost the
  // centre its mark. In the interpolated rows 0.5 * 120 + 0.5 * 80 = 100 ties and stays, whereas
  // 82 in place of 80 gives 101 and removes it.
  const std::vector<Row> rows = {
      {"diagonal, same signs: down-right higher", 100, 100, 100, {{1, 1, 101}}, false},
      {"diagonal, same signs: up-left higher", 100, 100, 100, {{-1, -1, 101}}, false},
      {"diagonal, same signs: up-right higher", 100, 100, 100, {{1, -1, 101}}, true},
      {"diagonal, same signs: down-left higher", 100, 100, 100, {{-1, 1, 101}}, true},
      {"diagonal, same signs: right higher", 100, 100, 100, {{1, 0, 101}}, true},
      {"diagonal, both negative: down-right higher", -100, -100, 100, {{1, 1, 101}}, false},
      {"diagonal, opposite signs: up-right higher", 100, -100, 100, {{1, -1, 101}}, false},
      {"diagonal, opposite signs: down-left higher", 100, -100, 100, {{-1, 1, 101}}, false},
      {"diagonal, opposite signs: down-right higher", 100, -100, 100, {{1, 1, 101}}, true},
      {"diagonal, opposite signs: up-left higher", 100, -100, 100, {{-1, -1, 101}}, true},
      {"horizontal: left higher", 100, 0, 100, {{-1, 0, 101}}, false},
      {"horizontal: right higher", -100, 0, 100, {{1, 0, 101}}, false},
      {"horizontal: right equal", 100, 0, 100, {{1, 0, 100}, {-1, 0, 100}}, true},
      {"horizontal: diagonals and up higher",
       100,
       0,
       100,
       {{1, -1, 101}, {-1, 1, 101}, {1, 1, 101}, {-1, -1, 101}, {0, -1, 101}},
       true},
      {"vertical: up higher", 0, 100, 100, {{0, -1, 101}}, false},
      {"vertical: down higher", 0, -100, 100, {{0, 1, 101}}, false},
      {"vertical: left and right higher", 0, 100, 100, {{-1, 0, 101}, {1, 0, 101}}, true},
      // t = 0.5: P = 0.5 * up-left + 0.5 * up.
      {"steep, same signs: interpolated up side equal",
       50,
       100,
       100,
       {{-1, -1, 120}, {0, -1, 80}},
       true},
      {"steep, same signs: interpolated up side higher",
       50,
       100,
       100,
       {{-1, -1, 120}, {0, -1, 82}},
       false},
      {"steep, same signs: interpolated down side higher",
       50,
       100,
       100,
       {{1, 1, 120}, {0, 1, 82}},
       false},
      {"steep, opposite signs: interpolated up side higher",
       -50,
       100,
       100,
       {{1, -1, 120}, {0, -1, 82}},
       false},
      {"steep, opposite signs: same-sign diagonal ignored",
       -50,
       100,
       100,
       {{-1, -1, 120}, {0, -1, 82}},
       true},
      {"shallow, same signs: interpolated right side higher",
       100,
       50,
       100,
       {{1, 1, 120}, {1, 0, 82}},
       false},
      {"shallow, same signs: interpolated left side higher",
       100,
       50,
       100,
       {{-1, -1, 120}, {-1, 0, 82}},
       false},
      {"shallow, opposite signs: interpolated left side higher",
       100,
       -50,
       100,
       {{-1, 1, 120}, {-1, 0, 82}},
       false},
      {"zero magnitude with a gradient, among zeros",
       100,
       0,
       0,
       {{-1, -1, 0},
        {0, -1, 0},
        {1, -1, 0},
        {-1, 0, 0},
        {1, 0, 0},
        {-1, 1, 0},
        {0, 1, 0},
        {1, 1, 0}},
       false},
      // Cannot come out of the differences; 0 / 0 leaves no direction to compare along.
      {"magnitude without a gradient", 0, 0, 100, {}, false},
      {"zero magnitude among zeros",
       0,
       0,
       0,
       {{-1, -1, 0},
        {0, -1, 0},
        {1, -1, 0},
        {-1, 0, 0},
        {1, 0, 0},
        {-1, 1, 0},
        {0, 1, 0},
        {1, 1, 0}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // In a 3 x 3 picture only index 4, the centre, is interior, so the other eight pixels must
    // come out 0 whatever their magnitudes.
    std::vector<int32_t> magnitudes(9, 50), dx(9, 0), dy(9, 0);
    magnitudes[4] = row.centre;
    dx[4] = row.gx;
    dy[4] = row.gy;
    for (const Neighbour& neighbour : row.neighbours) {
      magnitudes[Index(1 + neighbour.xOffset, 1 + neighbour.yOffset, 3)] = neighbour.magnitude;
    }
    std::vector<uint8_t> candidates(9, 77);
    ThinByNonMaxima(magnitudes.data(), dx.data(), dy.data(), 3, 3, candidates.data());
    std::vector<uint8_t> expected(9, 0);
    expected[4] = row.candidate ? kCandidateMark : 0;
    EXPECT_TRUE(ImagesEqual(candidates, expected, 3));
  }
}

// ---------------------------------------------------------------------------------------------
// Thresholds and hysteresis

TEST(PickThresholds, ScansTheCandidateHistogram) {
  struct Row {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> magnitudeCounts;
    double highRatio;
    double lowRatio;
    int32_t high;
    int32_t low;
  };
  // A lone magnitude 7 shows the cap: no bin up to 6 holds anything, so the walk ends at 7 - 1 = 6
  // and low is trunc(2.4 + 0.5) = 2.
  const std::vector<Row> rows = {
      {"ten of 5, ten of 20, five of 40", {{5, 10}, {20, 10}, {40, 5}}, 0.79, 0.4, 20, 8},
      {"same with ratios 0.5 and 0.25", {{5, 10}, {20, 10}, {40, 5}}, 0.5, 0.25, 20, 5},
      {"three of 30, one of 31", {{30, 3}, {31, 1}}, 0.79, 0.4, 30, 12},
      {"no candidates", {}, 0.79, 0.4, 1, 0},
      {"only magnitude 1", {{1, 4}}, 0.79, 0.4, 1, 0},
      {"only magnitude 2", {{2, 4}}, 0.79, 0.4, 1, 0},
      {"only magnitude 7", {{7, 1}}, 0.79, 0.4, 6, 2},
      {"only magnitude 361", {{361, 9}}, 0.79, 0.4, 360, 144},
      {"cap below the top bin", {{10, 1}, {200, 3}}, 0.79, 0.4, 199, 80},
      {"only the last bin", {{1023, 2}}, 0.79, 0.4, 1022, 409},
      {"beyond the last bin: not counted", {{1024, 1}, {10, 1}}, 0.79, 0.4, 9, 4},
  };
  const int32_t width = 20;
  const int32_t height = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Non-candidates, whether 0 or already marked, carry a magnitude that must not count.
    std::vector<int32_t> magnitudes(width * height, 300);
    std::vector<uint8_t> edges(width * height, 0);
    // (1, 9) is index 181, past the last candidate at 3 * 24 = 72, so the loop below does not
    // overwrite this mark.
    edges[Index(1, 9, width)] = kEdgeMark;
    std::size_t next = 0;
    for (const auto& [magnitude, count] : row.magnitudeCounts) {
      for (int32_t i = 0; i < count; ++i, next += 3) {
        edges[next] = kCandidateMark;
        magnitudes[next] = magnitude;
      }
    }
    int32_t high = -1;
    int32_t low = -1;
    // The outputs sit between the picture's size and the edge image, and the high ratio comes
    // before the low one, whereas LinkStrongEdges takes low first.
    PickThresholds(magnitudes.data(), width, height, high, low, edges.data(), row.highRatio,
                   row.lowRatio);
    EXPECT_EQ(high, row.high);
    EXPECT_EQ(low, row.low);
  }
}

// Marks pixel (x, y) as a candidate of the given magnitude.
struct CandidatePicture {
  int32_t width;
  int32_t height;
  std::vector<int32_t> magnitudes;
  std::vector<uint8_t> edges;

  CandidatePicture(int32_t w, int32_t h)
      : width(w), height(h), magnitudes(w * h, 0), edges(w * h, 0) {}
  // A second call for the same pixel replaces its magnitude, which the million-pixel test uses to
  // make the chain's last pixel strong.
  void Candidate(int32_t x, int32_t y, int32_t magnitude) {
    edges[Index(x, y, width)] = kCandidateMark;
    magnitudes[Index(x, y, width)] = magnitude;
  }
};

TEST(LinkStrongEdges, KeepsCandidatesAtOrAboveTheThresholds) {
  // The candidates lie along the interior rows in the order given: side by side, so that each
  // touches the next, or apart, so that each stands alone.
  struct Row {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> magnitudeCounts;
    bool apart;
    int32_t weakestKept;
  };
  const std::vector<Row> rows = {
      // high 20, low 8: the 5s touch strong 20s but are below low.
      {"ten of 5, ten of 20, five of 40", {{5, 10}, {20, 10}, {40, 5}}, false, 20},
      // high 30: a magnitude equal to high is strong on its own.
      {"three of 30, one of 31, apart", {{30, 3}, {31, 1}}, true, 30},
      // high 6 below the only magnitude.
      {"all of magnitude 7, apart", {{7, 8}}, true, 7},
      // high 30, low 12: the 12 is linked through the 30 beside it, the 11 is not.
      {"ten of 30, one of 12, one of 11, one of 31",
       {{30, 10}, {12, 1}, {11, 1}, {31, 1}},
       false,
       12},
  };
  const int32_t width = 12;
  const int32_t height = 6;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CandidatePicture picture(width, height);
    std::vector<uint8_t> expected(width * height, 0);
    int32_t placed = 0;
    for (const auto& [magnitude, count] : row.magnitudeCounts) {
      for (int32_t i = 0; i < count; ++i, ++placed) {
        const int32_t step = row.apart ? 2 : 1;
        // Interior x runs from 1 to width - 2, and the division rounds up: ten columns give 10
        // places side by side, or 5 two apart at x = 1, 3, 5, 7, 9. A step of 2 in both directions
        // leaves no pair touching, even diagonally.
        const int32_t perRow = (width - 2 + step - 1) / step;
        const int32_t x = 1 + step * (placed % perRow);
        const int32_t y = 1 + step * (placed / perRow);
        picture.Candidate(x, y, magnitude);
        expected[Index(x, y, width)] = magnitude >= row.weakestKept ? kEdgeMark : 0;
      }
    }
    LinkStrongEdges(picture.magnitudes.data(), width, height, kLowThresholdRatio,
                    kHighThresholdRatio, picture.edges.data());
    EXPECT_TRUE(ImagesEqual(picture.edges, expected, width));
  }
}

TEST(LinkStrongEdges, WeakChainSurvivesOrDropsWhole) {
  // Strong candidates of 100 make up over a fifth of all, so high stops at 99 below the top
  // bin and low is 40; the weak chains of 50 live only through a strong neighbour.
  CandidatePicture picture(16, 12);
  std::vector<std::pair<int32_t, int32_t>> survivors;
  // Records the expected fate along with the pixel, because the magnitude alone does not tell it:
  // chains of 50 both live and drop.
  auto candidate = [&](int32_t x, int32_t y, int32_t magnitude, bool survives) {
    picture.Candidate(x, y, magnitude);
    if (survives) {
      survivors.emplace_back(x, y);
    }
  };
  // Chain touching a strong pixel diagonally, with one member exactly at low.
  candidate(1, 2, 40, true);
  for (int32_t x = 2; x <= 7; ++x) {
    candidate(x, 2, 50, true);
  }
  candidate(8, 3, 100, true);
  // Below low, next to the strong pixel: dropped.
  candidate(9, 4, 30, false);
  // Chain touching nothing strong: dropped whole.
  for (int32_t x = 2; x <= 7; ++x) {
    candidate(x, 6, 50, false);
  }
  // Chain cut by a non-candidate of weak magnitude: only the part touching (9, 10) survives.
  for (int32_t x = 2; x <= 4; ++x) {
    candidate(x, 9, 50, false);
  }
  // The gap carries a magnitude above low but no candidate mark, so the chain parts here only if
  // following tests the mark as well as the magnitude.
  picture.magnitudes[Index(5, 9, picture.width)] = 50;
  for (int32_t x = 6; x <= 8; ++x) {
    candidate(x, 9, 50, true);
  }
  candidate(9, 10, 100, true);
  // Isolated strong pixels.
  for (const int32_t y : {1, 3, 5, 7, 9}) {
    candidate(13, y, 100, true);
  }

  int32_t high = 0;
  int32_t low = 0;
  // Of 27 candidates 20 lie below 100. With a high ratio of 0.79 the target is trunc(21.83) = 21,
  // so those 20 do not meet it and the walk runs on to the cap of 99.
  PickThresholds(picture.magnitudes.data(), picture.width, picture.height, high, low,
                 picture.edges.data(), kHighThresholdRatio, kLowThresholdRatio);
  ASSERT_EQ(high, 99);
  ASSERT_EQ(low, 40);

  LinkStrongEdges(picture.magnitudes.data(), picture.width, picture.height, kLowThresholdRatio,
                  kHighThresholdRatio, picture.edges.data());
  std::vector<uint8_t> expected(picture.edges.size(), 0);
  for (const auto& [x, y] : survivors) {
    expected[Index(x, y, picture.width)] = kEdgeMark;
  }
  EXPECT_TRUE(ImagesEqual(picture.edges, expected, picture.width));
}

TEST(LinkStrongEdges, FollowsAChainOfAMillionPixelsFromItsFarEnd) {
  // A zig-zag chain: rows 1, 3, ..., 1999 each hold 1000 weak candidates, joined at
  // alternate ends through the row between. Only its last pixel is strong, so every other
  // pixel is reached by following, about a million steps deep. A separate strong block below
  // keeps high above the chain's magnitude.
  const int32_t width = 1002;
  const int32_t chainRows = 1000;
  // Row 2000 stays empty, so the strong block does not touch the chain's last row 1999 and cannot
  // feed it.
  const int32_t blockTop = 2 * chainRows + 1;
  // The chain holds 1,000,999 pixels and the block 300,000; at a high ratio of 0.79 the target is
  // 1,027,789, more than the 1,000,998 weak pixels, so the walk reaches 99. Without the block the
  // weak pixels would meet the target at 50 and be strong themselves.
  const int32_t blockRows = 300;
  const int32_t height = blockTop + blockRows + 1;
  CandidatePicture picture(width, height);
  for (int32_t k = 0; k < chainRows; ++k) {
    const int32_t y = 2 * k + 1;
    for (int32_t x = 1; x <= width - 2; ++x) {
      picture.Candidate(x, y, 50);
    }
    // After an even k the joint is at the right end, after an odd k at the left, which turns the
    // rows into one winding path. The last row has none.
    if (k + 1 < chainRows) {
      picture.Candidate(k % 2 == 0 ? width - 2 : 1, y + 1, 50);
    }
  }
  // With 1000 rows the last k is 999, entered from the right, so the path ends at x = 1.
  const int32_t lastRowEnd = (chainRows - 1) % 2 == 0 ? width - 2 : 1;
  picture.Candidate(lastRowEnd, 2 * chainRows - 1, 100);
  for (int32_t y = blockTop; y < blockTop + blockRows; ++y) {
    for (int32_t x = 1; x <= width - 2; ++x) {
      picture.Candidate(x, y, 100);
    }
  }
  int32_t high = 0;
  int32_t low = 0;
  PickThresholds(picture.magnitudes.data(), width, height, high, low, picture.edges.data(),
                 kHighThresholdRatio, kLowThresholdRatio);
  ASSERT_EQ(high, 99);
  ASSERT_EQ(low, 40);

  std::vector<uint8_t> expected(picture.edges.size());
  // Taken before linking, which changes the edge image in place: each candidate, weak or strong,
  // is expected to become an edge.
  std::transform(picture.edges.begin(), picture.edges.end(), expected.begin(),
                 [](uint8_t byte) { return byte == kCandidateMark ? kEdgeMark : 0; });
  LinkStrongEdges(picture.magnitudes.data(), width, height, kLowThresholdRatio, kHighThresholdRatio,
                  picture.edges.data());
  EXPECT_TRUE(ImagesEqual(picture.edges, expected, width));
}

TEST(FollowWeakEdges, MarksCandidatesReachableAtOrAboveLow) {
  // From (1, 1): (2, 1) and (3, 2) at or above low 5 are reached; (4, 3) is below low and
  // (5, 3) lies beyond it, so both stay candidates; (1, 3) is not a neighbour of any marked
  // pixel.
  struct Row {
    const char* name;
    bool sharedWorkList;
  };
  for (const Row& row : {Row{"own work list", false}, Row{"shared work list", true}}) {
    SCOPED_TRACE(row.name);
    CandidatePicture picture(7, 5);
    picture.edges[Index(1, 1, 7)] = kEdgeMark;
    picture.magnitudes[Index(1, 1, 7)] = 90;
    picture.Candidate(2, 1, 10);
    picture.Candidate(3, 2, 5);
    picture.Candidate(4, 3, 4);
    picture.Candidate(5, 3, 10);
    picture.Candidate(1, 3, 10);
    std::vector<uint8_t> expected = picture.edges;
    expected[Index(2, 1, 7)] = kEdgeMark;
    expected[Index(3, 2, 7)] = kEdgeMark;
    if (row.sharedWorkList) {
      // A left-over from an earlier use must not be followed: (5, 2) would lead to (5, 3).
      std::vector<std::ptrdiff_t> workList = {static_cast<std::ptrdiff_t>(Index(5, 2, 7))};
      // The shared list holds flat pixel indices and must come back empty, ready for the next
      // call. The start has equal x and y, so this test does not show which of the two goes first.
      FollowWeakEdges(1, 1, 5, picture.edges.data(), picture.magnitudes.data(), 7, workList);
      EXPECT_TRUE(workList.empty());
    } else {
      FollowWeakEdges(1, 1, 5, picture.edges.data(), picture.magnitudes.data(), 7);
    }
    EXPECT_TRUE(ImagesEqual(picture.edges, expected, 7));
  }
}

// ---------------------------------------------------------------------------------------------
// The whole detector

TEST(CannyDetect, PicturesWithoutInteriorGiveAllZero) {
  struct Row {
    int32_t width;
    int32_t height;
  };
  for (const Row& row :
       {Row{1, 1}, Row{2, 2}, Row{1, 10}, Row{10, 1}, Row{2, 10}, Row{10, 2}, Row{2, 40}}) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    std::vector<uint8_t> image(row.width * row.height);
    for (std::size_t i = 0; i < image.size(); ++i) {
      // 7919 leaves 2 when divided by 3, so every third pixel from index 0 is 255; the larger
      // pictures are thus far from flat, and their zero result comes from the missing interior.
      image[i] = (i * 7919) % 3 == 0 ? 255 : 0;
    }
    std::vector<uint8_t> edges(image.size(), 77);
    CannyDetect(image.data(), row.width, row.height, kEdgeSigma, kLowThresholdRatio,
                kHighThresholdRatio, edges.data());
    EXPECT_TRUE(ImagesEqual(edges, std::vector<uint8_t>(image.size(), 0), row.width));
    std::vector<uint8_t> candidates(image.size(), 77);
    // Equal magnitudes with a sideways gradient would tie and be kept in an interior, so zeros
    // here show that the border rule alone decides.
    const std::vector<int32_t> magnitudes(image.size(), 200), dx(image.size(), 200),
        dy(image.size(), 0);
    ThinByNonMaxima(magnitudes.data(), dx.data(), dy.data(), row.width, row.height,
                    candidates.data());
    EXPECT_TRUE(ImagesEqual(candidates, std::vector<uint8_t>(image.size(), 0), row.width));
  }
}

TEST(CannyDetect, EmptyPictureVisitsNoPixel) {
  // One-element buffers that a stage visiting any pixel would change.
  for (const auto& [width, height] : {std::pair{0, 5}, {5, 0}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    uint8_t image = 200;
    uint8_t bytes = 77;
    int32_t dx = -9, dy = -9, magnitude = -9;
    CannyDetect(&image, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, &bytes);
    EXPECT_EQ(bytes, 77);
    SmoothSeparable(&image, width, height, kEdgeSigma, &bytes);
    EXPECT_EQ(bytes, 77);
    ComputeDifferences(&image, width, height, &dx, &dy);
    ComputeMagnitude(&dx, &dy, width, height, &magnitude);
    EXPECT_EQ(dx, -9);
    EXPECT_EQ(dy, -9);
    EXPECT_EQ(magnitude, -9);
    ThinByNonMaxima(&magnitude, &dx, &dy, width, height, &bytes);
    EXPECT_EQ(bytes, 77);
    // Linking turns a candidate into an edge or into 0, so starting from a candidate mark makes a
    // visit to this byte visible.
    bytes = kCandidateMark;
    LinkStrongEdges(&magnitude, width, height, kLowThresholdRatio, kHighThresholdRatio, &bytes);
    EXPECT_EQ(bytes, kCandidateMark);
  }
}

// Random pictures of a few kinds, so that the detector meets noise, flat areas, strong
// outlines and weak chains.
std::vector<uint8_t> RandomPicture(std::mt19937& random, int32_t width, int32_t height) {
  std::vector<uint8_t> image(width * height);
  std::uniform_int_distribution<int> level(0, 255);
  // Kind 0 is pure noise, 1 is flat, 2 has rectangles and 3 has rectangles with noise. Width and
  // height must be at least 1, since the rectangle corners are drawn from 0 to size - 1.
  const int kind = std::uniform_int_distribution<int>(0, 3)(random);
  if (kind == 0) {
    for (uint8_t& byte : image) {
      byte = static_cast<uint8_t>(level(random));
    }
  } else if (kind == 1) {
    std::fill(image.begin(), image.end(), static_cast<uint8_t>(level(random)));
  } else {
    // Overlapping rectangles, with a little noise for the third kind.
    std::fill(image.begin(), image.end(), static_cast<uint8_t>(level(random)));
    const int rectangles = std::uniform_int_distribution<int>(1, 6)(random);
    for (int r = 0; r < rectangles; ++r) {
      const int x0 = std::uniform_int_distribution<int>(0, width - 1)(random);
      const int y0 = std::uniform_int_distribution<int>(0, height - 1)(random);
      // Drawing the far corner from the near one onwards keeps x0 <= x1 and y0 <= y1, so each
      // rectangle has at least one pixel and stays inside.
      const int x1 = std::uniform_int_distribution<int>(x0, width - 1)(random);
      const int y1 = std::uniform_int_distribution<int>(y0, height - 1)(random);
      const int fill = level(random);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          image[Index(x, y, width)] = static_cast<uint8_t>(fill);
        }
      }
    }
    if (kind == 3) {
      std::uniform_int_distribution<int> noise(-12, 12);
      for (uint8_t& byte : image) {
        // The sum is an int, so it can be clamped before it is narrowed: 250 + 12 = 262 becomes
        // 255, where a bare cast would wrap to 6.
        byte = static_cast<uint8_t>(std::clamp(byte + noise(random), 0, 255));
      }
    }
  }
  return image;
}

TEST(CannyDetect, MatchesThePlainTranscriptionOnRandomPictures) {
  // The fixed seed repeats the same pictures in each run with the same standard library. The draws
  // share this one generator, so adding or reordering one changes the pictures after it.
  std::mt19937 random(20240611);
  const double sigmas[] = {kEdgeSigma, kEdgeSigma, 0.33, 0.7, 1.0, 1.6};
  std::size_t edgePixels = 0;
  for (int run = 0; run < 400; ++run) {
    const int32_t limit = run % 10 == 0 ? 64 : 20;
    const int32_t width = std::uniform_int_distribution<int32_t>(1, limit)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(1, limit)(random);
    const double sigma = sigmas[run % 6];
    // Every third run draws its own ratios. Those runs have run % 6 equal to 0 or 3, so random
    // ratios meet only kEdgeSigma and 0.7; the other sigmas run with the default ratios.
    const bool defaultRatios = run % 3 != 0;
    const double lowRatio =
        defaultRatios ? kLowThresholdRatio : std::uniform_real_distribution<>(0.1, 0.9)(random);
    const double highRatio =
        defaultRatios ? kHighThresholdRatio : std::uniform_real_distribution<>(0.3, 0.98)(random);
    const std::vector<uint8_t> image = RandomPicture(random, width, height);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", sigma " + std::to_string(sigma));

    // Smoothing is compared by itself first, so that a difference there is not mistaken for one in
    // the later stages.
    ASSERT_TRUE(ImagesEqual(Smooth(image, width, height, sigma),
                            ReferenceSmooth(image, width, height, sigma), width))
        << "smoothed";
    std::vector<uint8_t> edges(image.size(), 77);
    CannyDetect(image.data(), width, height, sigma, lowRatio, highRatio, edges.data());
    const std::vector<uint8_t> expected =
        ReferenceCanny(image, width, height, sigma, lowRatio, highRatio);
    ASSERT_TRUE(ImagesEqual(edges, expected, width)) << "edges";
    edgePixels += static_cast<std::size_t>(std::count(edges.begin(), edges.end(), kEdgeMark));
  }
  // Two blank results also compare equal, so the total guards against runs that agree without
  // finding edges.
  EXPECT_GT(edgePixels, 1000u);
}

}  // namespace
}  // namespace tarquel::reference
