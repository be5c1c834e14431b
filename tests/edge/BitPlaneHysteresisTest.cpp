#include "edge/BitPlaneHysteresis.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "edge/EdgePlanes.h"
#include "edge/Schedule.h"
#include "reference/ByteStages.h"
#include "reference/FastStages.h"
#include "tests/edge/EdgeStageSupport.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::LinkBitPlanes;
using reference::LinkStrongEdgesBytes;
using testing::CandidateField;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::ReferenceLink;
using testing::ReferenceStages;
using testing::SameImage;

// Links a copy of candidates on bit planes; planes and work list start full of garbage.
std::vector<uint8_t> LinkOnPlanes(const std::vector<uint8_t>& candidates,
                                  const std::vector<uint16_t>& magnitudes, int32_t width,
                                  int32_t height, int32_t high, int32_t low, int32_t sweepCap,
                                  BitPlaneLinkReport* report = nullptr) {
  std::vector<uint8_t> edges = candidates;
  std::vector<uint64_t> planes(HysteresisPlaneWords(width, height), 0x5555aaaa5555aaaaULL);
  std::vector<std::ptrdiff_t> workList(3, -1);
  const BitPlaneLinkReport done = LinkBitPlanes(magnitudes.data(), width, height, high, low,
                                                sweepCap, planes.data(), workList, edges.data());
  if (report != nullptr) {
    *report = done;
  }
  return edges;
}

TEST(LinkBitPlanes, MatchesLinkStrongEdgesBytesOnRandomPictures) {
  std::mt19937 random(2026);
  // Word boundaries of the planes and pictures too small for any interior.
  const int32_t awkwardWidths[] = {1, 2, 3, 4, 5, 63, 64, 65, 127, 128, 129};
  int64_t edgePixels = 0;
  for (int run = 0; run < 600; ++run) {
    const int32_t width = run % 2 == 0 ? awkwardWidths[run / 2 % 11] : RandomExtent(random, 90);
    const int32_t height = RandomExtent(random, 40);
    const bool defaultRatios = run % 3 != 0;
    const double lowRatio =
        defaultRatios ? kLowThresholdRatio : std::uniform_real_distribution<>(0.1, 1.3)(random);
    const double highRatio =
        defaultRatios ? kHighThresholdRatio : std::uniform_real_distribution<>(0.3, 0.98)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height));
    const ReferenceStages stages(image, width, height, kEdgeSigma, lowRatio, highRatio);
    std::vector<uint8_t> expected = stages.candidates;
    LinkStrongEdgesBytes(stages.magnitudes.data(), width, height, lowRatio, highRatio,
                         stages.histogram, expected.data());
    for (const int32_t cap : {0, 1, 2, kDefaultSweepCap}) {
      const std::vector<uint8_t> edges = LinkOnPlanes(stages.candidates, stages.magnitudes, width,
                                                      height, stages.high, stages.low, cap);
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), edges.size(), width)) << "cap " << cap;
    }
    edgePixels += std::count(expected.begin(), expected.end(), kEdgeMark);
  }
  EXPECT_GT(edgePixels, 5000);
}

TEST(LinkBitPlanes, MatchesTheFollowOnScatteredCandidatesAndAnyThresholds) {
  // Dense and sparse fields, low above high (a strong candidate below low starts an edge
  // but carries none), kept 255 bytes, and every cap from an immediate hand-over up.
  std::mt19937 random(77);
  for (int run = 0; run < 300; ++run) {
    const int32_t width = std::uniform_int_distribution<int32_t>(3, 140)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(3, 50)(random);
    const int percent = std::uniform_int_distribution<int>(1, 95)(random);
    const CandidateField field = testing::ScatteredCandidates(random, width, height, percent);
    const int32_t high = std::uniform_int_distribution<int32_t>(0, 362)(random);
    const int32_t low = std::uniform_int_distribution<int32_t>(0, 362)(random);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + ", high " + std::to_string(high) + ", low " +
                 std::to_string(low));
    const std::vector<uint8_t> expected =
        ReferenceLink(field.candidates, field.magnitudes, width, height, high, low);
    for (const int32_t cap : {0, 1, 3, 1000}) {
      const std::vector<uint8_t> edges =
          LinkOnPlanes(field.candidates, field.magnitudes, width, height, high, low, cap);
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), edges.size(), width)) << "cap " << cap;
    }
  }
}

struct ShapeCase {
  const char* name;
  CandidateField field;
  int32_t leastSweeps;  // the shape must need at least this many sweeps to settle
};

TEST(LinkBitPlanes, IsExactOnEitherSideOfTheSweepCap) {
  // Shapes whose paths turn up and down many times: the sweeps settle only after a sweep per
  // turn. With the cap one below what they need, the follow finishes; at or above it, the
  // sweeps do; all three give the follow's edge map.
  const ShapeCase cases[] = {
      {"comb of 150 teeth", testing::Comb(150, 9), 150},
      {"comb of 64 teeth, width 131", testing::Comb(64, 30), 64},
      {"comb of 2 teeth", testing::Comb(2, 5), 2},
      {"spiral 101 x 97", testing::Spiral(101, 97), 40},
      {"spiral 64 x 65", testing::Spiral(64, 65), 25},
  };
  for (const ShapeCase& shape : cases) {
    SCOPED_TRACE(shape.name);
    const CandidateField& f = shape.field;
    const std::vector<uint8_t> expected = ReferenceLink(
        f.candidates, f.magnitudes, f.width, f.height, CandidateField::kHigh, CandidateField::kLow);
    // The whole shape is one edge.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), kEdgeMark),
              std::count(f.candidates.begin(), f.candidates.end(), kCandidateMark));
    BitPlaneLinkReport unbounded;
    LinkOnPlanes(f.candidates, f.magnitudes, f.width, f.height, CandidateField::kHigh,
                 CandidateField::kLow, 1 << 30, &unbounded);
    ASSERT_FALSE(unbounded.handedOver);
    ASSERT_GE(unbounded.sweeps, shape.leastSweeps);
    const int32_t needed = unbounded.sweeps;
    const struct {
      int32_t cap;
      bool handsOver;
    } bounds[] = {{needed - 1, true}, {needed, false}, {needed + 1, false}};
    for (const auto& bound : bounds) {
      BitPlaneLinkReport report;
      const std::vector<uint8_t> edges =
          LinkOnPlanes(f.candidates, f.magnitudes, f.width, f.height, CandidateField::kHigh,
                       CandidateField::kLow, bound.cap, &report);
      EXPECT_EQ(report.handedOver, bound.handsOver) << "cap " << bound.cap;
      EXPECT_EQ(report.sweeps, bound.handsOver ? bound.cap : needed) << "cap " << bound.cap;
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), edges.size(), f.width))
          << "cap " << bound.cap;
    }
  }
}

TEST(LinkBitPlanes, RunsCrossWordBoundariesInBothDirections) {
  // One row-long run of weak candidates with the strong seed at either end or in the middle,
  // at widths around the 64-bit words: the run fill must carry through every word.
  for (const int32_t width : {63, 64, 65, 66, 127, 128, 129, 130, 200}) {
    for (const int32_t seedX : {1, width / 2, width - 2}) {
      CandidateField field(width, 3);
      for (int32_t x = 1; x < width - 1; ++x) {
        field.Set(x, 1, x == seedX ? CandidateField::kStrong : CandidateField::kWeak);
      }
      std::vector<uint8_t> edges = LinkOnPlanes(field.candidates, field.magnitudes, width, 3,
                                                CandidateField::kHigh, CandidateField::kLow, 5);
      std::vector<uint8_t> expected(edges.size(), 0);
      std::fill(expected.begin() + width + 1, expected.begin() + 2 * width - 1, kEdgeMark);
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), edges.size(), width))
          << "width " << width << ", seed at " << seedX;
    }
  }
}

TEST(LinkBitPlanes, LeavesEmptyPicturesAloneAndLinksNothingOnTheBorder) {
  uint8_t untouched = 77;
  const uint16_t magnitude = 300;
  std::vector<std::ptrdiff_t> workList;
  EXPECT_EQ(LinkBitPlanes(&magnitude, 0, 4, 1, 1, 5, nullptr, workList, &untouched).sweeps, 0);
  EXPECT_EQ(untouched, 77);
  // A 2 x 3 picture is all border: candidates go, a 255 stays.
  const std::vector<uint8_t> thin = {kCandidateMark, 0, kEdgeMark, kCandidateMark, 5, 0};
  const std::vector<uint8_t> edges =
      LinkOnPlanes(thin, std::vector<uint16_t>(6, 300), 2, 3, 1, 1, kDefaultSweepCap);
  EXPECT_EQ(edges, (std::vector<uint8_t>{0, 0, kEdgeMark, 0, 0, 0}));
}

}  // namespace
}  // namespace tarquel
