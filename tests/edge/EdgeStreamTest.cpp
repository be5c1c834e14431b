#include "edge/EdgeStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edge/EdgePlanes.h"
#include "edge/EdgeRowWalker.h"
#include "edge/FastSmoothing.h"
#include "edge/IntegerSuppression.h"
#include "edge/Schedule.h"
#include "reference/EdgeDetector.h"
#include "reference/FastStages.h"
#include "tests/edge/EdgeStageSupport.h"
#include "tests/imaging/ByteTestSupport.h"
#include "tests/support/AllocationLimit.h"
#include "tests/support/ThreadStarts.h"

namespace tarquel {
namespace {

using reference::CannyDetect;
using reference::ComputeMagnitudesFromSmoothed;
using reference::SmoothFast;
using reference::ThinByIntegers;
using testing::RandomBytes;
using testing::RandomExtent;
using testing::SameImage;

// Rows not yet announced hold this, so a stage that read a row before its announcement would
// see other levels than the picture's.
constexpr uint8_t kUnwritten = 0xA5;

// How the rows reach the stream: the announcements (row counts, rising) before Finish.
enum class Arrival { kAllAtOnce, kRowByRow, kRandomSteps, kSleepyProducerThread };

const char* NameOf(Arrival arrival) {
  switch (arrival) {
    case Arrival::kAllAtOnce:
      return "all at once";
    case Arrival::kRowByRow:
      return "row by row";
    case Arrival::kRandomSteps:
      return "random steps";
    case Arrival::kSleepyProducerThread:
      return "sleepy producer thread";
  }
  return "?";
}

// The buffers of one detection, each filled with junk first, as reused buffers are.
struct StreamBuffers {
  std::vector<uint64_t> smoothed;  // words, so that the planes can share it
  std::vector<uint16_t> magnitudes;
  std::vector<uint64_t> planes;
  std::vector<std::ptrdiff_t> workList;
  EdgeBandBuffers buffers;

  StreamBuffers(int32_t width, int32_t height, bool planesInSmoothed) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    smoothed.assign(count / 8 + 1, 0x0123456789ABCDEFULL);
    magnitudes.assign(count + 1, 4321);
    planes.assign(HysteresisPlaneWords(width, height) + 1, ~uint64_t{0});
    workList.assign(3, 99);
    buffers = {reinterpret_cast<uint8_t*>(smoothed.data()), magnitudes.data(),
               planesInSmoothed ? smoothed.data() : planes.data(), &workList};
  }
};

struct StreamRun {
  std::vector<uint8_t> edges;
  BitPlaneLinkReport report;
};

// Runs an EdgeStream on image, writing each row into the grey plane only just before it is
// announced.
StreamRun RunStream(const std::vector<uint8_t>& image, int32_t width, int32_t height, double sigma,
                    double lowRatio, double highRatio, int32_t threads, Arrival arrival,
                    std::mt19937& random, int32_t sweepCap = kDefaultSweepCap) {
  const std::size_t stride = static_cast<std::size_t>(std::max(width, 0));
  std::vector<uint8_t> grey(image.size(), kUnwritten);
  const bool planesInSmoothed = PlanesFitInSmoothed(width, height) && (random() & 1) != 0;
  StreamBuffers buffers(width, height, planesInSmoothed);
  StreamRun run;
  run.edges.assign(image.size(), 78);
  EdgeStream stream(grey.data(), width, height, sigma, lowRatio, highRatio, threads,
                    buffers.buffers, run.edges.data(), sweepCap);
  int32_t written = 0;
  const auto announce = [&](int32_t rows) {
    rows = std::min(rows, height);
    if (rows > written && stride > 0) {
      std::memcpy(grey.data() + written * stride, image.data() + written * stride,
                  static_cast<std::size_t>(rows - written) * stride);
      written = rows;
    }
    stream.RowsReady(rows);
  };
  // The steps are drawn before any thread starts, since the generator is not shared.
  std::vector<int32_t> steps;
  for (int32_t rows = 0; rows < height;) {
    const int32_t step = arrival == Arrival::kRowByRow ? 1
                         : arrival == Arrival::kAllAtOnce
                             ? height
                             : std::uniform_int_distribution<int32_t>(1, 40)(random);
    rows = std::min(rows + step, height);
    steps.push_back(rows);
  }
  const auto feed = [&] {
    for (const int32_t rows : steps) {
      announce(rows);
      if (arrival == Arrival::kSleepyProducerThread && rows % 8 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    // Finish announces whatever is left; the rows are all written by now.
    announce(height);
    run.report = stream.Finish();
  };
  if (arrival == Arrival::kSleepyProducerThread) {
    std::thread producer(feed);
    producer.join();
  } else {
    feed();
  }
  return run;
}

std::string Describe(int32_t width, int32_t height, int32_t threads, Arrival arrival) {
  return std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(threads) +
         " threads, " + NameOf(arrival);
}

constexpr Arrival kArrivals[] = {Arrival::kAllAtOnce, Arrival::kRowByRow, Arrival::kRandomSteps,
                                 Arrival::kSleepyProducerThread};
constexpr int32_t kThreadCounts[] = {1, 2, 4, 8};

TEST(EdgeStream, MatchesCannyDetectOnRandomPicturesWhateverTheArrivalsAndThreads) {
  std::mt19937 random(2027);
  const double sigmas[] = {kEdgeSigma, kEdgeSigma, kEdgeSigma, 0.3, 1.0};
  int64_t edgePixels = 0;
  for (int run = 0; run < 120; ++run) {
    // Every fourth picture tall enough for eight bands.
    const int32_t width = RandomExtent(random, 160);
    const int32_t height = run % 4 == 0 ? 128 + run % 33 : RandomExtent(random, 160);
    const double sigma = sigmas[run % 5];
    const bool defaultRatios = run % 3 != 0;
    const double lowRatio =
        defaultRatios ? kLowThresholdRatio : std::uniform_real_distribution<>(0.1, 0.9)(random);
    const double highRatio =
        defaultRatios ? kHighThresholdRatio : std::uniform_real_distribution<>(0.3, 0.98)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    std::vector<uint8_t> expected(image.size(), 77);
    CannyDetect(image.data(), width, height, sigma, lowRatio, highRatio, expected.data());
    edgePixels += std::count(expected.begin(), expected.end(), kEdgeMark);
    for (const int32_t threads : kThreadCounts) {
      const Arrival arrival = kArrivals[(run + threads) % 4];
      SCOPED_TRACE("run " + std::to_string(run) + ": " + Describe(width, height, threads, arrival) +
                   ", sigma " + std::to_string(sigma));
      const StreamRun got =
          RunStream(image, width, height, sigma, lowRatio, highRatio, threads, arrival, random);
      ASSERT_TRUE(SameImage(got.edges.data(), expected.data(), image.size(), width));
    }
  }
  EXPECT_GT(edgePixels, 20000);
}

// Grey pictures drawn to be hard on one stage: a serpentine (a sweep per tooth), a spiral,
// ramps whose interpolations tie in every direction, plateaus with nothing to find, a
// checkerboard of the largest magnitudes.
struct DrawnPicture {
  const char* name;
  int32_t width;
  int32_t height;
  std::function<uint8_t(int32_t x, int32_t y)> level;
};

std::vector<uint8_t> Draw(const DrawnPicture& picture) {
  std::vector<uint8_t> image(static_cast<std::size_t>(picture.width) * picture.height);
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      image[static_cast<std::size_t>(y) * picture.width + x] = picture.level(x, y);
    }
  }
  return image;
}

// A faint serpentine on a dark ground: teeth four columns wide, four apart, joined alternately
// at the bottom and the top, with a brighter start at the top of the first tooth.
uint8_t CombLevel(int32_t x, int32_t y, int32_t height) {
  const int32_t tooth = (x - 2) / 8;
  const bool inTooth = x >= 2 && (x - 2) % 8 < 4 && y >= 2 && y < height - 2;
  const bool bridgeColumns = x >= 2 && (x - 2) % 8 >= 4;
  const bool atBottom = tooth % 2 == 0;
  const bool inBridge =
      bridgeColumns && (atBottom ? (y >= height - 6 && y < height - 2) : (y >= 2 && y < 6));
  if (inTooth && tooth == 0 && y < 8) {
    return 140;
  }
  return inTooth || inBridge ? 60 : 20;
}

// A square spiral of bright two-pixel lines, rings four apart.
uint8_t SpiralLevel(int32_t x, int32_t y, int32_t size) {
  const int32_t ring = std::min({x, y, size - 1 - x, size - 1 - y});
  return ring % 4 < 2 && !(x == ring && y == ring + 2) ? 230 : 10;
}

const std::vector<DrawnPicture>& DrawnPictures() {
  static const std::vector<DrawnPicture> pictures = {
      {"comb of 20 teeth", 163, 60, [](int32_t x, int32_t y) { return CombLevel(x, y, 60); }},
      {"comb of 10 teeth, tall", 83, 400,
       [](int32_t x, int32_t y) { return CombLevel(x, y, 400); }},
      {"spiral", 121, 121, [](int32_t x, int32_t y) { return SpiralLevel(x, y, 121); }},
      {"diagonal ramp", 97, 80,
       [](int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) * 3 % 256); }},
      {"steep ramps of two slopes", 70, 90,
       [](int32_t x, int32_t y) { return static_cast<uint8_t>((2 * x + y) % 256); }},
      {"shallow ramps of two slopes", 90, 70,
       [](int32_t x, int32_t y) { return static_cast<uint8_t>((x + 2 * y) % 256); }},
      {"plateaus of equal terraces", 64, 64,
       [](int32_t x, int32_t y) { return static_cast<uint8_t>((x / 8 + y / 8) % 2 * 40 + 100); }},
      {"one flat level", 40, 33, [](int32_t, int32_t) { return uint8_t{77}; }},
      {"checkerboard", 50, 48,
       [](int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) % 2 == 0 ? 0 : 255); }},
  };
  return pictures;
}

TEST(EdgeStream, MatchesCannyDetectOnDrawnPictures) {
  std::mt19937 random(5);
  for (const DrawnPicture& picture : DrawnPictures()) {
    const std::vector<uint8_t> image = Draw(picture);
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), picture.width, picture.height, kEdgeSigma, kLowThresholdRatio,
                kHighThresholdRatio, expected.data());
    for (const int32_t threads : kThreadCounts) {
      for (const Arrival arrival : kArrivals) {
        SCOPED_TRACE(std::string(picture.name) + ": " +
                     Describe(picture.width, picture.height, threads, arrival));
        const StreamRun got =
            RunStream(image, picture.width, picture.height, kEdgeSigma, kLowThresholdRatio,
                      kHighThresholdRatio, threads, arrival, random);
        ASSERT_TRUE(SameImage(got.edges.data(), expected.data(), image.size(), picture.width));
      }
    }
  }
}

TEST(EdgeStream, IsExactAtTheSweepCapAndOnePastIt) {
  // With a high ratio that leaves only the bright start strong, the serpentines' faint edges
  // are linked from one end and need a sweep per tooth: with the cap at what they need the
  // sweeps finish, one below it the follow does; both give the plain detector's edges.
  constexpr double kLowRatio = 0.1;
  constexpr double kHighRatio = 0.999;
  std::mt19937 random(17);
  for (const DrawnPicture& picture : DrawnPictures()) {
    if (std::string(picture.name).rfind("comb", 0) != 0) {
      continue;
    }
    const std::vector<uint8_t> image = Draw(picture);
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), picture.width, picture.height, kEdgeSigma, kLowRatio, kHighRatio,
                expected.data());
    const StreamRun unbounded =
        RunStream(image, picture.width, picture.height, kEdgeSigma, kLowRatio, kHighRatio, 1,
                  Arrival::kAllAtOnce, random, 1 << 30);
    ASSERT_FALSE(unbounded.report.handedOver) << picture.name;
    const int32_t needed = unbounded.report.sweeps;
    ASSERT_GE(needed, 10) << picture.name;
    ASSERT_GT(std::count(expected.begin(), expected.end(), kEdgeMark), 6 * picture.height)
        << picture.name;
    for (const int32_t threads : kThreadCounts) {
      for (const int32_t cap : {needed, needed - 1}) {
        const Arrival arrival = kArrivals[(threads + cap) % 4];
        SCOPED_TRACE(std::string(picture.name) + ": " +
                     Describe(picture.width, picture.height, threads, arrival) + ", cap " +
                     std::to_string(cap) + " of " + std::to_string(needed));
        const StreamRun got = RunStream(image, picture.width, picture.height, kEdgeSigma, kLowRatio,
                                        kHighRatio, threads, arrival, random, cap);
        EXPECT_EQ(got.report.handedOver, cap < needed);
        EXPECT_EQ(got.report.sweeps, cap);
        ASSERT_TRUE(SameImage(got.edges.data(), expected.data(), image.size(), picture.width));
      }
    }
  }
}

TEST(EdgeStream, TakesTheMagnitudesAgainForThresholdsAboveTheCodes) {
  // Sharp noise of 0 and 255 has candidates of magnitudes up to 361 and thresholds above 255,
  // which the candidates' byte codes cannot decide; so has a picture whose only low threshold
  // is so.
  std::mt19937 random(31);
  int32_t aboveCodes = 0;
  for (int run = 0; run < 12; ++run) {
    const int32_t width = std::uniform_int_distribution<int32_t>(20, 90)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(20, 90)(random);
    std::vector<uint8_t> image(static_cast<std::size_t>(width) * height);
    for (uint8_t& level : image) {
      level = (random() & 1) != 0 ? 255 : 0;
    }
    const double lowRatio = run % 2 == 0 ? kLowThresholdRatio : 0.99;
    const testing::ReferenceStages stages(image, width, height, kEdgeSigma, lowRatio,
                                          kHighThresholdRatio);
    aboveCodes += stages.high > 255 || stages.low > 255;
    std::vector<uint8_t> expected(image.size());
    CannyDetect(image.data(), width, height, kEdgeSigma, lowRatio, kHighThresholdRatio,
                expected.data());
    for (const int32_t threads : kThreadCounts) {
      const Arrival arrival = kArrivals[(run + threads) % 4];
      SCOPED_TRACE(Describe(width, height, threads, arrival) + ", high " +
                   std::to_string(stages.high) + ", low " + std::to_string(stages.low));
      const StreamRun got = RunStream(image, width, height, kEdgeSigma, lowRatio,
                                      kHighThresholdRatio, threads, arrival, random);
      ASSERT_TRUE(SameImage(got.edges.data(), expected.data(), image.size(), width));
    }
  }
  EXPECT_GE(aboveCodes, 6);
}

TEST(EdgeStream, ReportsWhatCannyDetectBytesReports) {
  std::mt19937 random(3);
  for (int run = 0; run < 20; ++run) {
    const int32_t width = std::uniform_int_distribution<int32_t>(3, 120)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(3, 120)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    const int32_t cap = run % 3;
    std::vector<uint8_t> edges(image.size());
    EdgeWorkspace workspace;
    const BitPlaneLinkReport expected =
        CannyDetectBytes(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                         kHighThresholdRatio, 1, workspace, edges.data(), cap);
    const StreamRun got = RunStream(image, width, height, kEdgeSigma, kLowThresholdRatio,
                                    kHighThresholdRatio, 4, Arrival::kRandomSteps, random, cap);
    EXPECT_EQ(got.report.sweeps, expected.sweeps) << width << " x " << height;
    EXPECT_EQ(got.report.handedOver, expected.handedOver) << width << " x " << height;
    ASSERT_TRUE(SameImage(got.edges.data(), edges.data(), edges.size(), width));
  }
}

TEST(EdgeStream, LeavesEmptyPicturesAloneAndClearsThinOnes) {
  for (const int32_t threads : kThreadCounts) {
    uint8_t untouched = 77;
    StreamBuffers buffers(0, 0, false);
    {
      EdgeStream stream(&untouched, 5, 0, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                        threads, buffers.buffers, &untouched);
      stream.Finish();
    }
    EXPECT_EQ(untouched, 77);
    const std::vector<uint8_t> image = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    std::vector<uint8_t> edges(image.size(), 77);
    EdgeStream stream(image.data(), 2, 5, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                      threads, buffers.buffers, edges.data());
    stream.RowsReady(3);
    const BitPlaneLinkReport report = stream.Finish();
    EXPECT_EQ(edges, std::vector<uint8_t>(image.size(), 0));
    EXPECT_EQ(report.sweeps, 0);
  }
}

TEST(EdgeStream, CanBeDroppedUnfinishedAtAnyPoint) {
  // Helpers waiting for rows that never come, or halfway through, are stopped and joined;
  // the buffers then serve a full detection.
  std::mt19937 random(44);
  const int32_t width = 90;
  const int32_t height = 300;
  const std::vector<uint8_t> image = RandomBytes(random, width, height);
  std::vector<uint8_t> expected(image.size());
  CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
              expected.data());
  StreamBuffers buffers(width, height, true);
  for (const int32_t threads : kThreadCounts) {
    for (const int32_t rows : {0, 1, 37, 150, height}) {
      std::vector<uint8_t> edges(image.size(), 78);
      {
        EdgeStream stream(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                          kHighThresholdRatio, threads, buffers.buffers, edges.data());
        stream.RowsReady(rows);
      }
      EdgeStream stream(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                        kHighThresholdRatio, threads, buffers.buffers, edges.data());
      stream.Finish();
      ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), width))
          << threads << " threads, dropped after " << rows << " rows";
    }
  }
}

TEST(EdgeStream, AFailureReachesTheCaller) {
  // A row of 4000 pixels: each band's smoothing needs 7 rows of doubles (224000 bytes). With
  // one thread the band's memory is taken by the constructor; with helpers, by whichever
  // thread walks the band, and Finish rethrows the failure.
  const int32_t width = 4000;
  const int32_t height = 64;
  std::mt19937 random(6);
  const std::vector<uint8_t> image = RandomBytes(random, width, height);
  StreamBuffers buffers(width, height, true);
  std::vector<uint8_t> edges(image.size());
  {
    const testing::AllocationLimit limit(200000);
    EXPECT_THROW(EdgeStream(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                            kHighThresholdRatio, 1, buffers.buffers, edges.data()),
                 std::bad_alloc);
  }
  for (const int32_t threads : {2, 4, 8}) {
    std::unique_ptr<EdgeStream> stream;
    {
      const testing::AllocationLimit limit(200000);
      stream =
          std::make_unique<EdgeStream>(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                                       kHighThresholdRatio, threads, buffers.buffers, edges.data());
      stream->RowsReady(height / 2);
      EXPECT_THROW(stream->Finish(), std::bad_alloc) << threads << " threads";
      EXPECT_GE(limit.refused(), 1u);
    }
    stream.reset();
  }
  // Without the limit the same detection runs.
  std::vector<uint8_t> expected(image.size());
  CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
              expected.data());
  EdgeStream stream(image.data(), width, height, kEdgeSigma, kLowThresholdRatio,
                    kHighThresholdRatio, 4, buffers.buffers, edges.data());
  stream.Finish();
  ASSERT_TRUE(SameImage(edges.data(), expected.data(), image.size(), width));
}

// A system that gives no thread, or fewer than asked: the bands of the helpers that did not
// start go to the helpers that did and to the caller's thread, and without any helper the
// caller walks the picture as the rows arrive. The edge map is the same, and the stream asks
// for no more helpers once one start has failed.
TEST(EdgeStream, BandsWhoseThreadCannotStartRunOnTheThreadsThereAre) {
  std::mt19937 random(515);
  const int32_t width = 150;
  const int32_t height = 400;
  const std::vector<uint8_t> image = RandomBytes(random, width, height);
  std::vector<uint8_t> expected(image.size());
  CannyDetect(image.data(), width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
              expected.data());
  for (const int32_t threads : {2, 4, 8}) {
    for (const std::size_t allowed : {0u, 1u, 2u}) {
      for (const Arrival arrival : {Arrival::kRowByRow, Arrival::kRandomSteps}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(allowed) +
                     " starts allowed, " + NameOf(arrival));
        const testing::ThreadStartFailure failure(allowed);
        const StreamRun run = RunStream(image, width, height, kEdgeSigma, kLowThresholdRatio,
                                        kHighThresholdRatio, threads, arrival, random);
        ASSERT_TRUE(SameImage(run.edges.data(), expected.data(), expected.size(), width));
        const auto helpers = static_cast<std::size_t>(threads - 1);
        EXPECT_EQ(failure.started(), std::min(allowed, helpers));
        EXPECT_EQ(failure.refused(), allowed < helpers ? 1u : 0u);
      }
    }
  }
}

TEST(EdgeRowWalker, ChunksOfAnySizeGiveTheSuppressionsCandidatesWithTheirCodes) {
  // One band of the picture, walked with chunks from a row to more than the band, as the rows
  // arrive one at a time: its rows are ThinByIntegers's candidates, each carrying its
  // magnitude's code; the rows outside the band stay untouched.
  std::mt19937 random(12);
  for (int run = 0; run < 30; ++run) {
    const int32_t width = std::uniform_int_distribution<int32_t>(3, 100)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(3, 100)(random);
    const std::vector<uint8_t> image = RandomBytes(random, width, height);
    const std::size_t count = image.size();
    std::vector<uint8_t> smoothed(count), marks(count);
    std::vector<uint16_t> magnitudes(count);
    SmoothFast(image.data(), width, height, kEdgeSigma, smoothed.data());
    ComputeMagnitudesFromSmoothed(smoothed.data(), width, height, magnitudes.data());
    MagnitudeHistogram histogram;
    ThinByIntegers(magnitudes.data(), smoothed.data(), width, height, marks.data(), histogram);
    const int32_t first = std::uniform_int_distribution<int32_t>(0, height - 1)(random);
    const int32_t end = std::uniform_int_distribution<int32_t>(first, height)(random);
    for (const int32_t chunkRows : {1, 2, 5, 16, 1000}) {
      std::vector<uint8_t> candidates(count, 77);
      EdgeRowWalker walker(image.data(), width, height, kEdgeSigma, first, end, chunkRows,
                           candidates.data());
      for (int32_t rows = 0; rows <= height && !walker.Done(); ++rows) {
        ASSERT_LE(walker.RowsWanted(), height);
        walker.Walk(rows);
        if (!walker.Done()) {
          ASSERT_GT(walker.RowsWanted(), rows) << "stopped with its rows there";
        }
      }
      ASSERT_TRUE(walker.Done());
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * width + x;
          const int expected = y < first || y >= end        ? 77
                               : marks[i] == kCandidateMark ? MagnitudeCode(magnitudes[i])
                                                            : 0;
          ASSERT_EQ(+candidates[i], expected)
              << "(" << x << ", " << y << "), rows " << first << ".." << end << ", chunk "
              << chunkRows << ", " << width << " x " << height;
        }
      }
    }
    // The band's magnitudes again from the grey rows, for thresholds the codes cannot decide.
    std::vector<uint16_t> again(count, 7777);
    MagnitudeRowsFromGrey(image.data(), width, height, kEdgeSigma, first, end, again.data());
    for (std::size_t i = 0; i < count; ++i) {
      const int32_t y = static_cast<int32_t>(i / width);
      ASSERT_EQ(again[i], y < first || y >= end ? 7777 : magnitudes[i]) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace tarquel
