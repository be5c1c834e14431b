// The window's dilation and edge-detection commands on byte planes against the reference
// pipeline (reference/): the channel grids, BuildFireColorMask and two DilateGrid calls; the
// grey grid and the int32 edge detector. The mask, the edge map and the previews must be the
// same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "edge/Schedule.h"
#include "reference/EdgeDetector.h"
#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "reference/Morphology.h"
#include "reference/ReferencePipeline.h"
#include "session/AnalysisSession.h"
#include "tests/session/TestPictures.h"
#include "tests/support/AllocationLimit.h"

namespace tarquel {
namespace {

using reference::PixelGrid;
using testing::MakePicture;
using testing::Preview;
using testing::RecorderView;

::testing::AssertionResult SameGrid(const ByteImage* actual, const PixelGrid& expected) {
  if (actual == nullptr) {
    return ::testing::AssertionFailure() << "no grid kept";
  }
  if (actual->width != expected.width() || actual->height != expected.height()) {
    return ::testing::AssertionFailure()
           << "size " << actual->width << " x " << actual->height << ", expected "
           << expected.width() << " x " << expected.height();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual->data()[i] != expected.data()[i]) {
      return ::testing::AssertionFailure()
             << "first mismatch at (x, y) = (" << i % expected.width() << ", "
             << i / expected.width() << "): got " << +actual->data()[i] << ", expected "
             << expected.data()[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The preview the plain command draws of grid: nothing for an empty grid.
::testing::AssertionResult SamePreviews(const std::vector<Preview>& actual, PreviewKind kind,
                                        const PixelGrid& expected) {
  if (expected.size() == 0) {
    if (actual.empty()) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual.size() << " previews of an empty grid";
  }
  if (actual.size() != 1) {
    return ::testing::AssertionFailure() << actual.size() << " previews, expected 1";
  }
  const Preview& preview = actual.front();
  if (preview.kind != kind || preview.width != expected.width() ||
      preview.height != expected.height()) {
    return ::testing::AssertionFailure()
           << "preview of kind " << static_cast<int>(preview.kind) << ", " << preview.width << " x "
           << preview.height << ", expected kind " << static_cast<int>(kind) << ", "
           << expected.width() << " x " << expected.height();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (preview.grey[i] != static_cast<uint8_t>(expected.data()[i] & 0xFF)) {
      return ::testing::AssertionFailure()
             << "preview: first mismatch at (x, y) = (" << i % expected.width() << ", "
             << i / expected.width() << "): got " << +preview.grey[i] << ", expected "
             << expected.data()[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Fire colours, the fire rule's bounds, black and white, in blocks and single pixels, so that
// the masks have runs, holes and set cells on every part of the frame.
Picture RandomPicture(std::mt19937& random, int32_t width, int32_t height) {
  const uint32_t bounds[] = {0, 100, 101, 150, 199, 200, 201, 230, 254, 255};
  std::uniform_int_distribution<int> bound(0, 9);
  std::uniform_int_distribution<int> percent(0, 99);
  const auto color = [&] {
    const int kind = percent(random);
    if (kind < 35) {
      return testing::kFire;
    }
    if (kind < 55) {
      return MakeArgb(255, bounds[bound(random)], bounds[bound(random)], bounds[bound(random)]);
    }
    return percent(random) < 60 ? testing::kBlack : testing::kWhite;
  };
  const Argb background = percent(random) < 80 ? testing::kBlack : color();
  std::vector<Argb> pixels(static_cast<std::size_t>(width) * height, background);
  const int blocks = std::uniform_int_distribution<int>(0, 6)(random);
  for (int block = 0; block < blocks && width > 0 && height > 0; ++block) {
    const int32_t x0 = std::uniform_int_distribution<int32_t>(0, width - 1)(random);
    const int32_t y0 = std::uniform_int_distribution<int32_t>(0, height - 1)(random);
    const int32_t x1 = std::uniform_int_distribution<int32_t>(x0, width - 1)(random);
    const int32_t y1 = std::uniform_int_distribution<int32_t>(y0, height - 1)(random);
    const Argb fill = color();
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        pixels[static_cast<std::size_t>(y) * width + x] = fill;
      }
    }
  }
  const int speckle = std::uniform_int_distribution<int>(0, 15)(random);
  for (Argb& pixel : pixels) {
    if (percent(random) < speckle) {
      pixel = color();
    }
  }
  return MakePicture(width, height, [&](int32_t x, int32_t y) {
    return pixels[static_cast<std::size_t>(y) * width + x];
  });
}

// Sizes 0 to 5 in a third of the trials; the sizes change from one trial to the next, so the
// thread's reused buffers are larger than the picture as often as smaller.
std::pair<int32_t, int32_t> RandomSize(std::mt19937& random, int32_t limit) {
  const auto side = [&] {
    return std::uniform_int_distribution<int>(0, 2)(random) == 0
               ? std::uniform_int_distribution<int32_t>(0, 5)(random)
               : std::uniform_int_distribution<int32_t>(0, limit)(random);
  };
  const int32_t width = side();
  return {width, side()};
}

TEST(WindowCommandPath, DilateKeepsThePlainMaskAndPreviewsTheUndilatedOne) {
  std::mt19937 random(4242);
  RecorderView view;
  AnalysisSession session(view);
  int dilationsThatGrew = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const auto [width, height] = RandomSize(random, trial % 10 == 0 ? 120 : 30);
    const Picture picture = RandomPicture(random, width, height);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(picture.width()) + " x " +
                 std::to_string(picture.height()));
    const reference::ColorHalf plain =
        reference::RunColorHalf(picture, picture.width(), picture.height());
    session.SetPicture(MakePicture(picture.width(), picture.height(), [&](int32_t x, int32_t y) {
      return picture.pixels()[static_cast<std::size_t>(y) * picture.width() + x];
    }));
    view.Clear();
    session.OnDilate();
    EXPECT_TRUE(view.notices.empty());
    ASSERT_TRUE(SameGrid(session.colorMask(), plain.dilatedMask)) << "kept mask";
    ASSERT_TRUE(SamePreviews(view.previews, PreviewKind::kColorMask, plain.ruleMask)) << "preview";
    dilationsThatGrew += !(plain.dilatedMask == plain.ruleMask);
  }
  // The comparison means something only if the dilations changed most masks.
  EXPECT_GT(dilationsThatGrew, 150);
}

TEST(WindowCommandPath, EdgeDetectKeepsThePlainEdgeMapAndPreviewsIt) {
  std::mt19937 random(777);
  RecorderView view;
  AnalysisSession session(view);
  int mapsWithEdges = 0;
  for (int trial = 0; trial < 250; ++trial) {
    const auto [width, height] = RandomSize(random, trial % 10 == 0 ? 120 : 30);
    const Picture picture = RandomPicture(random, width, height);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(picture.width()) + " x " +
                 std::to_string(picture.height()));
    const PixelGrid plain =
        reference::RunShapeHalf(picture, picture.width(), picture.height()).edges;
    session.SetPicture(MakePicture(picture.width(), picture.height(), [&](int32_t x, int32_t y) {
      return picture.pixels()[static_cast<std::size_t>(y) * picture.width() + x];
    }));
    view.Clear();
    session.OnEdgeDetect();
    EXPECT_TRUE(view.notices.empty());
    EXPECT_EQ(view.waitCursorDepth, 0);
    ASSERT_TRUE(SameGrid(session.edgeMap(), plain)) << "kept edge map";
    ASSERT_TRUE(SamePreviews(view.previews, PreviewKind::kEdgeMap, plain)) << "preview";
    mapsWithEdges += std::count(plain.data(), plain.data() + plain.size(), 255) > 0;
  }
  EXPECT_GT(mapsWithEdges, 100);
}

TEST(WindowCommandPath, UndecodedPictureGivesAnEmptyMaskAndEdgeMapAndNoPreview) {
  RecorderView view;
  AnalysisSession session(view);
  session.SetPicture(Picture::Failed("not an image"));
  session.OnDilate();
  session.OnEdgeDetect();
  ASSERT_NE(session.colorMask(), nullptr);
  ASSERT_NE(session.edgeMap(), nullptr);
  EXPECT_EQ(session.colorMask()->bytes.size(), 0u);
  EXPECT_EQ(session.edgeMap()->bytes.size(), 0u);
  EXPECT_TRUE(view.previews.empty());
  EXPECT_TRUE(view.notices.empty());
}

// What the plain commands leave, followed click by click: the mask after 膨胀 and each 腐蚀.
struct PlainMask {
  PixelGrid mask;
  bool kept = false;
};

// Pictures one after another, sizes growing and shrinking (some large enough for four bands,
// one size twice in a row), on a session of one thread and one of four. Before each 膨胀 the
// session erodes the mask of the picture before, at that picture's size; every grid, preview
// and count is the plain commands'.
TEST(WindowCommandPath, ByteGridsFollowThePlainCommandsOnOneAndFourThreads) {
  const std::pair<int32_t, int32_t> sizes[] = {{1500, 1420}, {37, 23},     {640, 480},
                                               {640, 480},   {1024, 1030}, {0, 0},
                                               {5, 900},     {1030, 1024}, {90, 3}};
  std::mt19937 random(8080);
  RecorderView views[2];
  AnalysisSession sessions[2] = {AnalysisSession(views[0]), AnalysisSession(views[1])};
  sessions[0].SetThreads(1);
  sessions[1].SetThreads(4);
  PlainMask plainMask;
  for (const auto& [width, height] : sizes) {
    const Picture picture = RandomPicture(random, width, height);
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const reference::ColorHalf plainColor = reference::RunColorHalf(picture, width, height);
    const PixelGrid plainEdges = reference::RunShapeHalf(picture, width, height).edges;
    // The erosion of the earlier picture's mask, at its size.
    if (plainMask.kept) {
      ErodeGrid(plainMask.mask, plainMask.mask.width(), plainMask.mask.height());
    }
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(std::to_string(sessions[s].threads()) + " threads");
      AnalysisSession& session = sessions[s];
      RecorderView& view = views[s];
      session.SetPicture(MakePicture(width, height, [&](int32_t x, int32_t y) {
        return picture.pixels()[static_cast<std::size_t>(y) * width + x];
      }));
      if (plainMask.kept) {
        view.Clear();
        session.OnErode();
        ASSERT_TRUE(SameGrid(session.colorMask(), plainMask.mask)) << "earlier mask eroded";
        ASSERT_TRUE(SamePreviews(view.previews, PreviewKind::kColorMask, plainMask.mask));
        EXPECT_EQ(
            view.reports.back().markedCells,
            std::count(plainMask.mask.data(), plainMask.mask.data() + plainMask.mask.size(), 255));
      }
      view.Clear();
      session.OnDilate();
      ASSERT_TRUE(SameGrid(session.colorMask(), plainColor.dilatedMask)) << "dilated mask";
      ASSERT_TRUE(SamePreviews(view.previews, PreviewKind::kColorMask, plainColor.ruleMask));
      view.Clear();
      session.OnErode();
      ASSERT_TRUE(SameGrid(session.colorMask(), plainColor.finalMask)) << "eroded mask";
      session.OnColorRecognition();
      EXPECT_EQ(view.reports.back().colorMeasure,
                MeasureFireRows(plainColor.finalMask, width, height));
      view.Clear();
      session.OnEdgeDetect();
      ASSERT_TRUE(SameGrid(session.edgeMap(), plainEdges)) << "edge map";
      ASSERT_TRUE(SamePreviews(view.previews, PreviewKind::kEdgeMap, plainEdges));
      EXPECT_EQ(view.reports.back().markedCells,
                std::count(plainEdges.data(), plainEdges.data() + plainEdges.size(), 255));
      session.OnShapeRecognition();
      EXPECT_EQ(view.reports.back().shape, ExamineFlameShape(plainEdges, width, height));
      EXPECT_TRUE(view.notices.empty());
    }
    plainMask = PlainMask{plainColor.finalMask, true};
  }
  EXPECT_EQ(EdgeBandsFor(sessions[1].threads(), 1500, 1420), 4) << "the largest uses 4 bands";
  EXPECT_EQ(EdgeBandsFor(sessions[1].threads(), 1024, 1030), 2) << "the next ones 2";
}

// A view that keeps the previews' kinds and sizes but not their pixels, whose copy would be
// a grid's size.
class PreviewSizeView : public RecorderView {
 public:
  void ShowPreview(PreviewKind kind, int32_t width, int32_t height, const uint8_t*) override {
    previews.push_back(Preview{kind, width, height, {}});
  }
};

// A click on a picture of the same size rebuilds the grids in the memory of the last ones:
// nothing of a grid's size is asked for, and the grids stay where they were.
TEST(WindowCommandPath, SameSizeClicksReuseTheKeptGrids) {
  constexpr int32_t kWidth = 400;
  constexpr int32_t kHeight = 300;
  std::mt19937 random(12);
  PreviewSizeView view;
  AnalysisSession session(view);
  session.SetPicture(RandomPicture(random, kWidth, kHeight));
  session.OnDilate();
  session.OnEdgeDetect();
  const uint8_t* const mask = session.colorMask()->data();
  const uint8_t* const edges = session.edgeMap()->data();
  const Picture next = RandomPicture(random, kWidth, kHeight);
  const reference::ColorHalf plain = reference::RunColorHalf(next, kWidth, kHeight);
  const PixelGrid plainEdges = reference::RunShapeHalf(next, kWidth, kHeight).edges;
  session.SetPicture(MakePicture(kWidth, kHeight, [&](int32_t x, int32_t y) {
    return next.pixels()[static_cast<std::size_t>(y) * kWidth + x];
  }));
  view.Clear();
  {
    testing::AllocationLimit limit(static_cast<std::size_t>(kWidth) * kHeight);
    session.OnErode();
    session.OnDilate();
    session.OnEdgeDetect();
    EXPECT_EQ(limit.refused(), 0u);
  }
  EXPECT_TRUE(view.notices.empty());
  EXPECT_EQ(view.previews.size(), 3u);
  EXPECT_EQ(session.colorMask()->data(), mask);
  EXPECT_EQ(session.edgeMap()->data(), edges);
  ASSERT_TRUE(SameGrid(session.colorMask(), plain.dilatedMask));
  ASSERT_TRUE(SameGrid(session.edgeMap(), plainEdges));
}

// Each thread analyses in a workspace of its own, kept from one picture to the next as the scan
// threads keep theirs: pictures of different sizes analysed on several threads at once give
// what they give one after the other on one thread.
TEST(AnalysisWorkspace, ThreadsAnalysingAtOnceGiveTheSerialResults) {
  std::mt19937 random(99);
  std::vector<Picture> pictures;
  for (int i = 0; i < 24; ++i) {
    const int32_t side = std::uniform_int_distribution<int32_t>(3, 90)(random);
    pictures.push_back(testing::Flame(i % 3 == 0 ? testing::kWhite : testing::kFire));
    pictures.push_back(RandomPicture(random, side, 100 - side));
  }
  std::vector<FireAnalysis> serial;
  std::vector<ByteImage> serialEdges(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    serial.push_back(AnalyseFire(pictures[i], nullptr, &serialEdges[i]));
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<FireAnalysis>> found(kThreads);
  std::vector<std::vector<ByteImage>> foundEdges(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      AnalysisWorkspace workspace;
      // Every thread goes through all pictures, each starting at another one.
      for (std::size_t k = 0; k < pictures.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 7) % pictures.size();
        foundEdges[t].emplace_back();
        found[t].push_back(AnalyseFire(pictures[i], workspace, nullptr, &foundEdges[t].back()));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(t) * 7) % pictures.size();
      SCOPED_TRACE("thread " + std::to_string(t) + ", picture " + std::to_string(i));
      EXPECT_EQ(found[t][k].colorMeasure, serial[i].colorMeasure);
      EXPECT_EQ(found[t][k].shape, serial[i].shape);
      EXPECT_EQ(found[t][k].edgePixels, serial[i].edgePixels);
      EXPECT_EQ(found[t][k].shapeEvidence, serial[i].shapeEvidence);
      EXPECT_EQ(found[t][k].colorEvidence, serial[i].colorEvidence);
      EXPECT_TRUE(foundEdges[t][k] == serialEdges[i]);
    }
  }
}

}  // namespace
}  // namespace tarquel
