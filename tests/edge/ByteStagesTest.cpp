/*
 * Checks the detector stages that work on bytes and 16-bit magnitudes against the plain stages
 * with int32 buffers, pixel by pixel. PlainStages runs the plain chain once per picture and keeps
 * each result, so the random test can compare after every stage and name the first one that
 * differs. There the thinning, thresholds and linking take the output of the tested stages before
 * them, and the whole detector is compared at the end. Further tests cover the rounding of the
 * root, ties between neighbouring magnitudes, and magnitudes with no gradient under them.
 */
#include "reference/ByteStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "edge/EdgePlanes.h"
#include "edge/EdgeStream.h"
#include "reference/EdgeDetector.h"
#include "reference/FastStages.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::CannyDetect;
using reference::ComputeDifferences;
using reference::ComputeMagnitude;
using reference::ComputeMagnitudesFromSmoothed;
using reference::LinkStrongEdges;
using reference::LinkStrongEdgesBytes;
using reference::PickThresholds;
using reference::SmoothBytes;
using reference::SmoothSeparable;
using reference::ThinByNonMaxima;
using reference::ThinByNonMaximaBytes;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

// The plain stages, with their int32 buffers, as CannyDetect runs them.
struct PlainStages {
  std::vector<uint8_t> smoothed;
  std::vector<int32_t> dx, dy, magnitudes;
  std::vector<uint8_t> candidates;
  std::vector<uint8_t> edges;
  // Written by PickThresholds through references; the tested histogram route must arrive at the
  // same two numbers.
  int32_t high = 0;
  int32_t low = 0;

  // Sizes every buffer but edges, which is copied whole from the candidates later. The calls must
  // keep their order, as each reads what the ones before it wrote.
  PlainStages(const std::vector<uint8_t>& image, int32_t width, int32_t height, double sigma,
              double lowRatio, double highRatio)
      : smoothed(image.size()),
        dx(image.size()),
        dy(image.size()),
        magnitudes(image.size()),
        candidates(image.size()) {
    SmoothSeparable(image.data(), width, height, sigma, smoothed.data());
    ComputeDifferences(smoothed.data(), width, height, dx.data(), dy.data());
    ComputeMagnitude(dx.data(), dy.data(), width, height, magnitudes.data());
    ThinByNonMaxima(magnitudes.data(), dx.data(), dy.data(), width, height, candidates.data());
    // Mind the order of the ratios: high comes before low here, but low before high in
    // LinkStrongEdges. Both are doubles, so a swap would compile.
    PickThresholds(magnitudes.data(), width, height, high, low, candidates.data(), highRatio,
                   lowRatio);
    // Linking rewrites its buffer in place, so it gets a copy; the candidates are still needed for
    // their own comparison.
    edges = candidates;
    LinkStrongEdges(magnitudes.data(), width, height, lowRatio, highRatio, edges.data());
  }
};

TEST(ComputeMagnitudesFromSmoothed, SinglePrecisionRootRoundsAsTheDoubleRoot) {
  // Every sum of two squared differences lies in 0 .. 2 * 255^2; all of them, not only the
  // sums of squares, round alike.
  for (int32_t squares = 0; squares <= 2 * 255 * 255; ++squares) {
    // Adding a half and cutting off rounds to the nearest integer: 3 has the root 1.73, which
    // gives 2.23 and so 2. The largest sum, 130050, gives 361.
    const int32_t viaDouble = static_cast<int32_t>(std::sqrt(static_cast<double>(squares)) + 0.5);
    // Every sum here is below 2^24, so its conversion to float is exact; only the root and the
    // added half can round differently.
    const int32_t viaFloat = static_cast<int32_t>(std::sqrt(static_cast<float>(squares)) + 0.5f);
    ASSERT_EQ(viaFloat, viaDouble) << "sum of squares " << squares;
  }
}

TEST(ByteStages, EveryStageMatchesThePlainStageOnRandomPictures) {
  std::mt19937 random(606);
  // Indexed by run % 6, while the ratios are drawn when run % 3 is 0: entries 0 and 3 meet drawn
  // ratios, the others the defaults. Reordering the list changes these pairs.
  const double sigmas[] = {kEdgeSigma, kEdgeSigma, kEdgeSigma, 0.33, 1.0, 1.6};
  int64_t edgePixels = 0;
  // One workspace for every run, as a scan thread keeps one: its buffers are larger than the
  // picture as often as smaller.
  EdgeWorkspace workspace;
  for (int run = 0; run < 1500; ++run) {
    const int32_t width = RandomExtent(random, run % 10 == 0 ? 120 : 30);
    const int32_t height = RandomExtent(random, run % 10 == 0 ? 120 : 30);
    const double sigma = sigmas[run % 6];
    const bool defaultRatios = run % 3 != 0;
    // The two ratios are drawn independently, so the low one may exceed the high one, and the
    // stages must agree then too.
    const double lowRatio =
        defaultRatios ? kLowThresholdRatio : std::uniform_real_distribution<>(0.1, 0.9)(random);
    const double highRatio =
        defaultRatios ? kHighThresholdRatio : std::uniform_real_distribution<>(0.3, 0.98)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", sigma " + std::to_string(sigma));
    const std::size_t count = image.size();
    const PlainStages plain(image, width, height, sigma, lowRatio, highRatio);

    // Filled with a value other than the plain buffers' initial zero, so that a pixel which the
    // stage forgets to write shows up.
    std::vector<uint8_t> smoothed(count, 77);
    SmoothBytes(image.data(), width, height, sigma, smoothed.data());
    ASSERT_TRUE(SameImage(smoothed.data(), plain.smoothed.data(), count, width)) << "smoothed";

    std::vector<uint16_t> magnitudes(count, 7777);
    ComputeMagnitudesFromSmoothed(plain.smoothed.data(), width, height, magnitudes.data());
    ASSERT_TRUE(SameImage(magnitudes.data(), plain.magnitudes.data(), count, width))
        << "magnitudes";

    std::vector<uint8_t> candidates(count, 77);
    MagnitudeHistogram histogram;
    // Takes the smoothed picture where the plain stage takes dx and dy, and fills the histogram
    // that the thresholds and the linking use next.
    ThinByNonMaximaBytes(magnitudes.data(), plain.smoothed.data(), width, height, candidates.data(),
                         histogram);
    ASSERT_TRUE(SameImage(candidates.data(), plain.candidates.data(), count, width))
        << "candidates";

    // Starts at -1, which differs from the plain initial 0, so thresholds that are never written
    // cannot pass as equal.
    int32_t high = -1;
    int32_t low = -1;
    PickThresholdsFromHistogram(histogram, highRatio, lowRatio, high, low);
    ASSERT_EQ(high, plain.high);
    ASSERT_EQ(low, plain.low);

    // Turns the candidates into edges in place, so this has to come after their comparison above.
    LinkStrongEdgesBytes(magnitudes.data(), width, height, lowRatio, highRatio, histogram,
                         candidates.data());
    ASSERT_TRUE(SameImage(candidates.data(), plain.edges.data(), count, width)) << "linked";

    std::vector<uint8_t> edges(count, 77);
    CannyDetectBytes(image.data(), width, height, sigma, lowRatio, highRatio, 1, workspace,
                     edges.data());
    std::vector<uint8_t> expected(count, 77);
    CannyDetect(image.data(), width, height, sigma, lowRatio, highRatio, expected.data());
    ASSERT_TRUE(SameImage(edges.data(), expected.data(), count, width)) << "edge map";
    edgePixels += std::count(edges.begin(), edges.end(), kEdgeMark);
  }
  // Guards against an empty success: maps without edges would agree on every run and prove little.
  EXPECT_GT(edgePixels, 10000);
}

TEST(ThinByNonMaximaBytes, MatchesOnGradientsOfEveryDirectionAndTie) {
  // Smooth ramps in many directions make magnitudes that equal their neighbours', where only
  // the double interpolation decides; the integer shortcuts must agree with it there.
  const int32_t width = 48;
  const int32_t height = 40;
  for (int angle = 0; angle < 360; angle += 5) {
    for (const double scale : {0.5, 1.0, 3.0, 7.5}) {
      std::vector<uint8_t> smoothed(width * height);
      // The scale is the ramp's slope in grey levels per pixel. At angle 0 and scale 7.5 the left
      // column would be 128 - 7.5 * 24 = -52 and is clamped to 0, so steep ramps also bring flat,
      // saturated areas.
      const double cx = std::cos(angle * 3.141592653589793 / 180.0) * scale;
      const double cy = std::sin(angle * 3.141592653589793 / 180.0) * scale;
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const double v = 128 + cx * (x - width / 2) + cy * (y - height / 2) +
                           20 * std::sin(0.3 * x * scale) * std::cos(0.2 * y);
          // The cast drops the fraction, so gentle slopes become small steps with many equal
          // differences.
          smoothed[y * width + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
      const std::size_t count = smoothed.size();
      std::vector<int32_t> dx(count), dy(count), magnitudes(count);
      ComputeDifferences(smoothed.data(), width, height, dx.data(), dy.data());
      ComputeMagnitude(dx.data(), dy.data(), width, height, magnitudes.data());
      std::vector<uint8_t> expected(count);
      ThinByNonMaxima(magnitudes.data(), dx.data(), dy.data(), width, height, expected.data());
      // Narrowing loses nothing, as no magnitude exceeds 361.
      const std::vector<uint16_t> narrow(magnitudes.begin(), magnitudes.end());
      std::vector<uint8_t> candidates(count, 77);
      MagnitudeHistogram histogram;
      ThinByNonMaximaBytes(narrow.data(), smoothed.data(), width, height, candidates.data(),
                           histogram);
      ASSERT_TRUE(SameImage(candidates.data(), expected.data(), count, width))
          << "angle " << angle << ", scale " << scale;
    }
  }
}

TEST(ThinByNonMaximaBytes, IgnoresMagnitudesWithoutDifferences) {
  // A magnitude with no gradient under it (not one that the detector makes) is no candidate,
  // as in ThinByNonMaxima, and a magnitude past the histogram is not counted.
  const int32_t width = 3;
  const int32_t height = 3;
  const std::vector<uint8_t> flat(9, 50);
  std::vector<uint16_t> magnitudes(9, 0);
  // Index 4 is the centre, the only pixel of a 3 x 3 picture that is not on the border.
  magnitudes[4] = 2000;
  std::vector<uint8_t> candidates(9, 77);
  MagnitudeHistogram histogram;
  ThinByNonMaximaBytes(magnitudes.data(), flat.data(), width, height, candidates.data(), histogram);
  EXPECT_EQ(candidates, std::vector<uint8_t>(9, 0));
  // The thinning gives the histogram its size even when it counts nothing; the zero magnitudes of
  // the border are not counted either.
  EXPECT_EQ(histogram, MagnitudeHistogram(kMagnitudeBins, 0));
}

}  // namespace
}  // namespace tarquel
