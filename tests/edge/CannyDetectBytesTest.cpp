/*
 * Holds the banded edge detector to the plain one: whatever the thread count, sweep cap or state
 * of the buffers, the edge map must equal that of CannyDetect. The tests enter either through
 * CannyDetectBytes, which works in an EdgeWorkspace, or through DetectWhole, which takes the
 * caller's own buffers and reports whether the sweeps handed over to the follow. Output buffers
 * start with filler, so that unwritten pixels are noticed. The remaining tests fix how many bands
 * a picture gets, magnitudes computed by row ranges, and pictures that are empty or too thin to
 * hold an edge.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "edge/EdgeStream.h"
#include "edge/Schedule.h"
#include "imaging/Workspace.h"
#include "reference/EdgeDetector.h"
#include "reference/FastStages.h"
#include "tests/edge/EdgeStageSupport.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::CannyDetect;
using testing::DetectWhole;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

TEST(CannyDetectBytes, MatchesCannyDetectOnRandomPicturesAndAnyBandCount) {
  std::mt19937 random(1234);
  const double sigmas[] = {kEdgeSigma, kEdgeSigma, kEdgeSigma, 0.3, 1.0};
  // A count of 0 must work as well and give the same edges.
  const int32_t threadCounts[] = {1, 2, 3, 8, 0};
  int64_t edgePixels = 0;
  for (int run = 0; run < 300; ++run) {
    // Tall pictures give every thread count its bands; short ones fewer bands than threads.
    const int32_t width = run % 4 == 0 ? 63 + run % 3 : RandomExtent(random, 80);
    // Every third picture is 128 to 144 rows high. These are also the runs with drawn ratios,
    // since both depend on run % 3.
    const int32_t height = run % 3 == 0 ? 16 * 8 + run % 17 : RandomExtent(random, 60);
    const double sigma = sigmas[run % 5];
    const bool defaultRatios = run % 3 != 0;
    const double lowRatio =
        defaultRatios ? kLowThresholdRatio : std::uniform_real_distribution<>(0.1, 0.9)(random);
    const double highRatio =
        defaultRatios ? kHighThresholdRatio : std::uniform_real_distribution<>(0.3, 0.98)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    std::vector<uint8_t> expected(image.size(), 77);
    CannyDetect(image.data(), width, height, sigma, lowRatio, highRatio, expected.data());
    for (const int32_t threads : threadCounts) {
      SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                   std::to_string(height) + ", sigma " + std::to_string(sigma) + ", " +
                   std::to_string(threads) + " threads");
      // The filler differs from the 77 in the expected map, so a pixel that neither detector
      // writes still counts as a mismatch.
      std::vector<uint8_t> edges(image.size(), 78);
      // Fresh for each thread count, so no result can lean on what an earlier detection left;
      // reuse has its own test below.
      EdgeWorkspace workspace;
      CannyDetectBytes(image.data(), width, height, sigma, lowRatio, highRatio, threads, workspace,
                       edges.data());
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), width));
    }
    edgePixels += std::count(expected.begin(), expected.end(), kEdgeMark);
  }
  // Makes sure that the compared maps really held edges, as empty maps would agree trivially.
  EXPECT_GT(edgePixels, 20000);
}

// One workspace for many detections, on any band count: a picture large enough for several
// bands gives the plain detector's edge map whatever the count.
TEST(CannyDetectBytes, OneWorkspaceServesAnyBandCountWithTheSameEdges) {
  std::mt19937 random(99);
  const int32_t width = 700;
  const int32_t height = 1100;  // about one and a half megapixels: two bands' worth
  // Checks the premise of the test: 700 * 1100 = 770000 pixels must be worth at least two bands,
  // or the loop below would not stand for a picture that is really split.
  ASSERT_GE(EdgeBandsFor(8, width, height), 2);
  std::vector<uint8_t> image = RandomBytes(random, width, height);
  // Smooth ramps between the noise, so that there are long chains to follow across bands.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; x += 7) {
      // Each seventh column climbs by 3 grey levels per row and wraps round at 256, so it runs
      // through the full height and crosses the border between bands.
      image[static_cast<std::size_t>(y) * width + x] = static_cast<uint8_t>((x + 3 * y) & 0xFF);
    }
  }
  std::vector<uint8_t> expected(image.size(), 77);
  CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
              expected.data());
  EdgeWorkspace workspace;
  // Returning to 1 at the end checks that a workspace already used for several bands still serves
  // a single one.
  for (const int32_t bands : {1, 2, 8, EdgeBandsFor(8, width, height), 1}) {
    SCOPED_TRACE(std::to_string(bands) + " bands");
    std::vector<uint8_t> edges(image.size(), 78);
    CannyDetectBytes(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                     kHighThresholdRatio, bands, workspace, edges.data());
    ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), width));
  }
}

TEST(EdgeStream, ReusedBuffersCarryNothingFromOnePictureToTheNext) {
  // One set of buffers for pictures of falling sizes, as a caller that keeps them uses it.
  std::mt19937 random(55);
  const int32_t width = 130;
  const int32_t height = 70;
  // The buffers start with filler and are never cleared between pictures, so a stage that reads
  // before it writes would change the edges. They are sized for 130 x 70, the largest picture, and
  // need no growth for the smaller ones.
  std::vector<uint8_t> smoothed(width * height, 7);
  std::vector<uint16_t> magnitudes(width * height, 300);
  std::vector<uint64_t> planes(HysteresisPlaneWords(width, height), ~uint64_t{0});
  std::vector<std::ptrdiff_t> workList(5, 3);
  const EdgeBandBuffers buffers{smoothed.data(), magnitudes.data(), planes.data(), &workList};
  // Widths of 130, 129 and 65 lie just past multiples of 64, so the last word of a plane row is
  // barely used; 3 x 3 has a single inner pixel.
  for (const auto& [w, h] : {std::pair{130, 70}, {129, 64}, {65, 33}, {3, 3}}) {
    const std::vector<uint8_t> image = RandomBytes(random, w, h);
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), w, h, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                expected.data());
    std::vector<uint8_t> edges(image.size(), 78);
    DetectWhole(image.data(), w, h, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, 2, buffers,
                edges.data());
    ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), w)) << w << " x " << h;
  }
}

TEST(EdgeStream, HandsOverToTheFollowOnAnyBandCount) {
  // Sweep caps low enough that the hysteresis hands over on most pictures, from the planes
  // that every band has packed: the follow then finishes the whole edge map.
  std::mt19937 random(71);
  int32_t handOvers = 0;
  for (int run = 0; run < 60; ++run) {
    // At least 3 in each direction, so that every picture has an inner pixel.
    const int32_t width = std::uniform_int_distribution<int32_t>(3, 90)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(3, 70)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                expected.data());
    const std::size_t count = image.size();
    std::vector<uint8_t> smoothed(count);
    std::vector<uint16_t> magnitudes(count);
    std::vector<uint64_t> planes(HysteresisPlaneWords(width, height));
    std::vector<std::ptrdiff_t> workList;
    const EdgeBandBuffers buffers{smoothed.data(), magnitudes.data(), planes.data(), &workList};
    for (const int32_t threads : {1, 2, 4}) {
      // A cap of 0 leaves no sweep at all, so the follow has to work from the freshly packed
      // planes; 1 and 2 hand it partly linked ones.
      for (const int32_t cap : {0, 1, 2}) {
        std::vector<uint8_t> edges(count, 78);
        const BitPlaneLinkReport report =
            DetectWhole(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                        kHighThresholdRatio, threads, buffers, edges.data(), cap);
        // The flag adds 0 or 1. There are 60 * 3 * 3 = 540 detections, and more than 200 must hand
        // over for the test to mean anything.
        handOvers += report.handedOver;
        ASSERT_TRUE(SameImage(edges.data(), expected.data(), count, width))
            << width << " x " << height << ", " << threads << " threads, cap " << cap;
      }
    }
  }
  EXPECT_GT(handOvers, 200);
}

TEST(EdgeStream, PlanesMayShareTheSmoothedPlane) {
  // The planes packed over the smoothed plane, which the suppression has finished reading.
  std::mt19937 random(91);
  for (const auto& [width, height] : {std::pair{16, 40}, {17, 3}, {64, 70}, {129, 65}}) {
    // Sharing is allowed only when this holds, so each size is checked before the two buffers are
    // laid over each other.
    ASSERT_TRUE(PlanesFitInSmoothed(width, height)) << width << " x " << height;
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                expected.data());
    // Allocated as 64-bit words so that the planes are aligned; the smoothed bytes may then view
    // the same memory. A 17 x 3 picture has 51 bytes and gets 51 / 8 + 1 = 7 words, or 56 bytes.
    std::vector<uint64_t> shared(image.size() / 8 + 1);
    std::vector<uint16_t> magnitudes(image.size());
    std::vector<std::ptrdiff_t> workList;
    const EdgeBandBuffers buffers{reinterpret_cast<uint8_t*>(shared.data()), magnitudes.data(),
                                  shared.data(), &workList};
    for (const int32_t threads : {1, 3}) {
      // With both caps, the follow and the sweeps each have to do without the smoothed values that
      // the planes have overwritten.
      for (const int32_t cap : {0, kDefaultSweepCap}) {
        std::vector<uint8_t> edges(image.size(), 78);
        DetectWhole(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                    kHighThresholdRatio, threads, buffers, edges.data(), cap);
        ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), width))
            << width << " x " << height << ", " << threads << " threads, cap " << cap;
      }
    }
  }
  // Width 15 is just below the 16 that is accepted above, and an empty picture has no room to
  // share.
  EXPECT_FALSE(PlanesFitInSmoothed(15, 100));
  EXPECT_FALSE(PlanesFitInSmoothed(0, 100));
}

// The one policy of the bands: one per half megapixel, two from half a megapixel on, one below,
// within the CPUs granted.
TEST(EdgeBandsFor, GivesOneBandPerHalfMegapixelTwoFromTheFirstWithinTheCpusGranted) {
  // Half a megapixel is 524288 pixels: 1024 x 512 meets it exactly and gets two bands, while 724 x
  // 724 = 524176 just misses it and gets one. 2560 x 1600 holds 7.8 halves, rounded down to 7. The
  // grant then limits the result, but never below one, even for a grant of 0 or -3.
  const struct {
    int32_t width, height, granted, expected;
  } cases[] = {
      {0, 100, 8, 1},        {-5, 100, 8, 1},     {512, 511, 8, 1},   {724, 724, 8, 1},
      {1024, 512, 8, 2},     {1038, 550, 8, 2},   {1024, 1023, 8, 2}, {1024, 1024, 8, 2},
      {1024, 1536, 8, 3},    {2560, 1600, 15, 7}, {5640, 3172, 4, 4}, {5640, 3172, 0, 1},
      {5640, 3172, 100, 34}, {2560, 1600, -3, 1}, {1038, 550, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EdgeBandsFor(c.granted, c.width, c.height), c.expected)
        << c.width << " x " << c.height << ", " << c.granted << " granted";
    // The other overload takes the pixel count and must agree. Negative sides are left out, and
    // the product is formed in 64 bits so that it cannot overflow.
    if (c.width >= 0 && c.height >= 0) {
      EXPECT_EQ(EdgeBandsFor(c.granted, int64_t{c.width} * c.height), c.expected);
    }
  }
}

TEST(MagnitudeRowsFromSmoothed, RowRangesGiveTheWholePicturesMagnitudes) {
  std::mt19937 random(8);
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 7}, {2, 5}, {33, 1}, {64, 19}}) {
    const std::vector<uint8_t> smoothed = RandomBytes(random, width, height);
    std::vector<uint16_t> expected(smoothed.size());
    reference::ComputeMagnitudesFromSmoothed(smoothed.data(), width, height, expected.data());
    // The filler exposes any row that no range has covered.
    std::vector<uint16_t> magnitudes(smoothed.size(), 7777);
    // Ranges of three rows start at -2, each where the last one ended. For height 5 they are -2 to
    // 1, 1 to 4 and 4 to 7, the end excluded, so the function must clip rows above and below the
    // picture.
    for (int32_t first = -2; first < height; first += 3) {
      reference::MagnitudeRowsFromSmoothed(smoothed.data(), width, height, first, first + 3,
                                           magnitudes.data());
    }
    ASSERT_TRUE(SameImage(magnitudes.data(), expected.data(), expected.size(), width))
        << width << " x " << height;
  }
}

TEST(CannyDetectBytes, LeavesEmptyPicturesAloneAndClearsThinOnes) {
  EdgeWorkspace workspace;
  // One byte serves as both picture and output: with a zero or negative side nothing may be
  // written to it.
  uint8_t untouched = 77;
  CannyDetectBytes(&untouched, 5, 0, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, 4,
                   workspace, &untouched);
  EXPECT_EQ(untouched, 77);
  CannyDetectBytes(&untouched, 0, 5, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, 1,
                   workspace, &untouched);
  EXPECT_EQ(untouched, 77);
  CannyDetectBytes(&untouched, -3, 7, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, 4,
                   workspace, &untouched);
  EXPECT_EQ(untouched, 77);
  // Ten bytes of full contrast, read as 5 x 2 and as 2 x 5. Even so no edge may appear, because
  // neither shape has a pixel off the border, and the filler must be cleared to 0.
  const std::vector<uint8_t> image = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  for (const auto& [width, height] : {std::pair{5, 2}, {2, 5}}) {
    std::vector<uint8_t> edges(image.size(), 77);
    CannyDetectBytes(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                     kHighThresholdRatio, 4, workspace, edges.data());
    EXPECT_EQ(edges, std::vector<uint8_t>(image.size(), 0)) << width << " x " << height;
  }
  // A thin picture needs none of the detector's buffers.
  EXPECT_EQ(workspace.smoothed.capacity(), 0u);
  EXPECT_EQ(workspace.magnitudes.capacity(), 0u);
}

}  // namespace
}  // namespace tarquel
