/*
 * Drives an AnalysisSession through its commands against a recording view and compares the
 * notices, messages, previews and grids that come out. OnDilate builds the colour mask that
 * OnErode and OnColorRecognition work on, and OnEdgeDetect builds the edge map that
 * OnShapeRecognition reads, so the order of the calls decides whether a test sees a result or a
 * hint. OnCombinedRecognition needs just a picture and leaves the stored grids as they were. The
 * view keeps what it was told until Clear, which is why tests clear it before the command they
 * measure.
 */
#include "session/AnalysisSession.h"

#include <gtest/gtest.h>

#include "analysis/FireAnalysis.h"
#include "reference/FireMeasures.h"
#include "reference/ReferencePipeline.h"
#include "tests/session/TestPictures.h"

namespace tarquel {
namespace {

using reference::PixelGrid;
using testing::Flame;
using testing::kBlack;
using testing::kFire;
using testing::kWhite;
using testing::RecorderView;
using testing::Uniform;
using testing::WithPoints;

using Points = std::vector<std::pair<int32_t, int32_t>>;

// Counts with the reference measure instead of the session's own, so a mistake in the session
// can't confirm itself. The result -1 means there is no mask at all, while 0 means a mask with
// nothing left in it.
int32_t MaskMeasure(const AnalysisSession& session) {
  if (session.colorMask() == nullptr) {
    return -1;
  }
  const PixelGrid mask = testing::Widened(session.colorMask());
  return MeasureFireRows(mask, mask.width(), mask.height());
}

// Fire-coloured blobs in the dark sides of a white flame, clear of the rows the shape test
// scans: after two dilations and one erosion a single pixel counts 9 and a 2 x 2 block 16.
Picture WhiteFlameWithBlobs(const Points& singles, const Points& blocks) {
  // The blobs are tested before the flame, so a point placed inside the flame would replace white
  // with the fire colour. Ten singles give 10 x 9 = 90, and three singles with four blocks give 3
  // x 9 + 4 x 16 = 91.
  return testing::MakePicture(100, 100, [&](int32_t x, int32_t y) {
    for (auto [px, py] : singles) {
      if (x == px && y == py) {
        return kFire;
      }
    }
    for (auto [px, py] : blocks) {
      if ((x == px || x == px + 1) && (y == py || y == py + 1)) {
        return kFire;
      }
    }
    return testing::InFlame(x, y) ? kWhite : kBlack;
  });
}

class SessionTest : public ::testing::Test {
 protected:
  // Declared before the session that refers to it, so it is constructed first and destroyed last.
  RecorderView view;
  AnalysisSession session{view};
};

TEST_F(SessionTest, StartsWithTheDefaults) {
  EXPECT_EQ(session.image(), nullptr);
  // Without a picture the size reads 200 x 200; a picture that failed to decode gives 0 x 0
  // instead.
  EXPECT_EQ(session.width(), 200);
  EXPECT_EQ(session.height(), 200);
  EXPECT_EQ(session.colorMask(), nullptr);
  EXPECT_EQ(session.edgeMap(), nullptr);
  EXPECT_EQ(session.folder(), "");
}

TEST_F(SessionTest, CommandsThatNeedAPictureShowOneNoticeEach) {
  const std::vector<std::pair<const char*, void (AnalysisSession::*)()>> commands = {
      {"膨胀", &AnalysisSession::OnDilate},
      {"边缘检测", &AnalysisSession::OnEdgeDetect},
      {"综合识别", &AnalysisSession::OnCombinedRecognition},
  };
  for (auto [name, command] : commands) {
    // Clearing inside the loop makes the comparison below mean exactly one notice from this
    // command, not a pile from the earlier ones.
    view.Clear();
    (session.*command)();
    EXPECT_EQ(view.notices, std::vector<std::string>{std::string(kNoImageText)}) << name;
    EXPECT_TRUE(view.messages.empty()) << name;
    EXPECT_TRUE(view.previews.empty()) << name;
    EXPECT_EQ(session.colorMask(), nullptr) << name;
    EXPECT_EQ(session.edgeMap(), nullptr) << name;
  }
}

TEST_F(SessionTest, CommandsWithoutTheirGridSayWhatToRunFirst) {
  // With a picture present, the notice can come only from the missing grid, not from the missing
  // picture.
  session.SetPicture(Flame());
  const std::vector<std::tuple<const char*, void (AnalysisSession::*)(), std::string_view>>
      commands = {
          {"腐蚀", &AnalysisSession::OnErode, kRunDilateFirstText},
          {"颜色识别", &AnalysisSession::OnColorRecognition, kRunDilateFirstText},
          {"形状识别", &AnalysisSession::OnShapeRecognition, kRunEdgeDetectFirstText},
      };
  for (auto [name, command, hint] : commands) {
    view.Clear();
    (session.*command)();
    EXPECT_EQ(view.notices, std::vector<std::string>{std::string(hint)}) << name;
    EXPECT_TRUE(view.messages.empty()) << name;
    EXPECT_TRUE(view.previews.empty()) << name;
  }
  // A refused command must not leave an empty grid behind, or the next one would find a grid and
  // skip its hint.
  EXPECT_EQ(session.colorMask(), nullptr);
  EXPECT_EQ(session.edgeMap(), nullptr);
}

TEST_F(SessionTest, TypicalRunOnAFlame) {
  session.SetPicture(Flame());
  ASSERT_EQ(session.width(), 100);

  session.OnDilate();
  ASSERT_EQ(view.previews.size(), 1u);
  // A reference into the recorded previews, usable only until view.Clear() further down empties
  // them.
  const testing::Preview& mask = view.previews[0];
  EXPECT_EQ(std::tie(mask.kind, mask.width, mask.height),
            std::make_tuple(PreviewKind::kColorMask, 100, 100));
  // The preview is the mask before dilation: exactly the flame.
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < 100; ++x) {
      // The grey values lie row by row, so the cell at x = 3, y = 2 is at 2 * 100 + 3 = 203.
      ASSERT_EQ(mask.grey[y * 100 + x], testing::InFlame(x, y) ? 255 : 0) << x << ", " << y;
    }
  }
  EXPECT_TRUE(view.messages.empty());

  // Works on the dilated mask directly; erosion is optional between the two commands.
  session.OnColorRecognition();
  EXPECT_EQ(view.messages, std::vector<std::string>{std::string(kFireText)});

  view.Clear();
  session.OnEdgeDetect();
  ASSERT_EQ(view.previews.size(), 1u);
  EXPECT_EQ(view.previews[0].kind, PreviewKind::kEdgeMap);
  EXPECT_EQ(view.previews[0].grey,
            std::vector<uint8_t>(session.edgeMap()->data(), session.edgeMap()->data() + 10000));
  // The depth must be back at 0 after the command, so each start of the wait cursor has had its
  // end.
  EXPECT_GE(view.waitCursorBegins, 1);
  EXPECT_EQ(view.waitCursorDepth, 0);
  EXPECT_TRUE(view.messages.empty());

  session.OnShapeRecognition();
  EXPECT_EQ(view.messages, std::vector<std::string>{std::string(kFireText)});

  view.Clear();
  // Copies, because the session hands out pointers to its own grids and comparing those later
  // would compare a grid with itself.
  const ByteImage maskBefore = *session.colorMask();
  const ByteImage edgesBefore = *session.edgeMap();
  session.OnCombinedRecognition();
  EXPECT_EQ(view.messages, std::vector<std::string>{std::string(kCombinedFireText)});
  EXPECT_TRUE(view.previews.empty());
  EXPECT_TRUE(view.notices.empty());
  EXPECT_EQ(*session.colorMask(), maskBefore);
  EXPECT_EQ(*session.edgeMap(), edgesBefore);
}

TEST_F(SessionTest, ColorMeasureOfIsolatedPixels) {
  struct Case {
    const char* name;
    Points points;
    // Cells in the dilated mask: a lone pixel grows to 5 x 5 = 25, and the points are 20 apart and
    // at least 7 from the border, so no squares overlap or get cut off.
    int32_t measure;
    // Whether the measure is enough for the fire message: 75 is not, 100 is.
    bool message;
  };
  const Case cases[] = {
      {"none", {}, 0, false},
      {"one", {{10, 10}}, 25, false},
      {"three", {{10, 10}, {30, 10}, {10, 30}}, 75, false},
      {"four", {{10, 10}, {30, 10}, {10, 30}, {30, 30}}, 100, true},
  };
  for (const Case& c : cases) {
    view.Clear();
    session.SetPicture(WithPoints(40, 40, c.points));
    session.OnDilate();
    EXPECT_EQ(MaskMeasure(session), c.measure) << c.name;
    session.OnColorRecognition();
    session.OnColorRecognition();  // twice: the same answer, the mask unchanged
    EXPECT_EQ(MaskMeasure(session), c.measure) << c.name;
    // Two recognitions ran since the clear, so a mask that passes leaves two messages.
    EXPECT_EQ(view.messages.size(), c.message ? 2u : 0u) << c.name;
  }
}

TEST_F(SessionTest, EachErosionShrinksTheDilatedPixel) {
  session.SetPicture(WithPoints(20, 20, {{10, 10}}));
  session.OnDilate();
  EXPECT_EQ(MaskMeasure(session), 25);
  // Each erosion takes one cell off every side: 5 x 5 becomes 3 x 3 = 9, then 1, then nothing.
  for (int32_t expected : {9, 1, 0}) {
    view.Clear();
    session.OnErode();
    EXPECT_EQ(MaskMeasure(session), expected);
    ASSERT_EQ(view.previews.size(), 1u);
    EXPECT_EQ(view.previews[0].kind, PreviewKind::kColorMask);
    // Unlike the preview of OnDilate, this one shows the mask as it stands after the command; 400
    // is 20 x 20.
    EXPECT_EQ(view.previews[0].grey,
              std::vector<uint8_t>(session.colorMask()->data(), session.colorMask()->data() + 400));
  }
}

TEST_F(SessionTest, DilatingAgainRebuildsTheMaskFromThePicture) {
  session.SetPicture(WithPoints(20, 20, {{10, 10}}));
  session.OnDilate();
  const ByteImage once = *session.colorMask();
  session.OnErode();
  session.OnDilate();
  // Had the second run started from the eroded 3 x 3 square, two more dilations would have made it
  // 7 x 7 = 49 cells instead of 25.
  EXPECT_EQ(*session.colorMask(), once);
}

TEST_F(SessionTest, ThinPicturesLoseTheirWholeMask) {
  // With a side of 2 every pixel lies on the border, so even a picture entirely in the fire colour
  // ends with a measure of 0; the mask exists, or the measure would be -1.
  for (auto [width, height] : {std::pair{40, 2}, {2, 40}}) {
    session.SetPicture(Uniform(width, height, kFire));
    session.OnDilate();
    EXPECT_EQ(MaskMeasure(session), 0) << width << " x " << height;
  }
}

TEST_F(SessionTest, DilateWithoutPictureKeepsTheEarlierMask) {
  session.SetPicture(WithPoints(20, 20, {{10, 10}}));
  session.OnDilate();
  // A second session on the same view: its refused command leaves its own mask null and doesn't
  // touch the mask of the first, since grids belong to a session and not to the view.
  AnalysisSession fresh(view);
  view.Clear();
  fresh.OnDilate();
  EXPECT_EQ(fresh.colorMask(), nullptr);
  EXPECT_EQ(MaskMeasure(session), 25);
}

TEST_F(SessionTest, GridsOfAnEarlierPictureKeepTheirSize) {
  session.SetPicture(WithPoints(20, 20, {{10, 10}}));
  session.OnDilate();
  session.OnEdgeDetect();
  // The new picture changes width() and height() at once, but the 20 x 20 grids stay until their
  // commands run again.
  session.SetPicture(Uniform(7, 3, kFire));
  EXPECT_EQ(session.width(), 7);
  view.Clear();
  session.OnErode();
  ASSERT_EQ(view.previews.size(), 1u);
  EXPECT_EQ(view.previews[0].width, 20);
  EXPECT_EQ(view.previews[0].height, 20);
  // The erosion used the old mask with the old size, 25 cells down to 9, and not the 7 x 3
  // picture.
  EXPECT_EQ(MaskMeasure(session), 9);
  session.OnShapeRecognition();
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(session.edgeMap()->width, 20);
}

TEST_F(SessionTest, PictureThatDidNotDecodeHasNoPixels) {
  session.SetPicture(Picture::Failed("not an image"));
  EXPECT_NE(session.image(), nullptr);
  EXPECT_EQ(session.width(), 0);
  EXPECT_EQ(session.height(), 0);
  // The order matters: OnDilate and OnEdgeDetect leave grids of zero bytes, and since these are
  // not null, the commands that depend on them give no hint either.
  for (auto command :
       {&AnalysisSession::OnDilate, &AnalysisSession::OnErode, &AnalysisSession::OnColorRecognition,
        &AnalysisSession::OnEdgeDetect, &AnalysisSession::OnShapeRecognition,
        &AnalysisSession::OnCombinedRecognition}) {
    (session.*command)();
  }
  EXPECT_TRUE(view.notices.empty());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(view.previews.empty());
  ASSERT_NE(session.colorMask(), nullptr);
  EXPECT_EQ(session.colorMask()->bytes.size(), 0u);
  EXPECT_EQ(session.edgeMap()->bytes.size(), 0u);
}

TEST_F(SessionTest, CombinedCommandAgreesWithTheSingleSteps) {
  struct Case {
    const char* name;
    Picture picture;
    int32_t measure;  // after "膨胀" and "腐蚀"
    bool shape;
  };
  // The cases separate the two conditions: white flames have the shape with little or no colour,
  // the square has the colour without the shape. A measure of -1 means it isn't checked for that
  // case.
  Case cases[] = {
      {"fire-coloured flame", Flame(), -1, true},
      {"white flame, measure 90",
       WhiteFlameWithBlobs({{8, 30},
                            {8, 40},
                            {8, 50},
                            {8, 60},
                            {8, 70},
                            {92, 30},
                            {92, 40},
                            {92, 50},
                            {92, 60},
                            {92, 70}},
                           {}),
       90, true},
      {"white flame, measure 91",
       WhiteFlameWithBlobs({{92, 30}, {92, 50}, {92, 70}}, {{8, 30}, {8, 40}, {8, 50}, {8, 60}}),
       91, true},
      {"white flame", Flame(kWhite), 0, true},
      {"fire-coloured square",
       testing::MakePicture(100, 100,
                            [](int32_t x, int32_t y) {
                              return x >= 20 && x < 80 && y >= 20 && y < 80 ? kFire : kBlack;
                            }),
       -1, false},
  };
  for (Case& c : cases) {
    RecorderView steps;
    AnalysisSession single(steps);
    const Picture& picture = c.picture;
    // Rebuilt pixel by pixel, because the case's own picture is still needed for the combined
    // command and is moved away there.
    single.SetPicture(testing::MakePicture(
        picture.width(), picture.height(),
        [&](int32_t x, int32_t y) { return picture.pixels()[y * picture.width() + x]; }));
    single.OnEdgeDetect();
    single.OnShapeRecognition();
    // A message from shape recognition means the shape was accepted; the clear below keeps it from
    // being counted as a colour result too.
    const bool shape = !steps.messages.empty();
    EXPECT_EQ(shape, c.shape) << c.name;
    steps.Clear();
    single.OnDilate();
    single.OnErode();
    single.OnColorRecognition();
    const bool color = !steps.messages.empty();
    if (c.measure >= 0) {
      EXPECT_EQ(MaskMeasure(single), c.measure) << c.name;
    }

    view.Clear();
    // The last use of the case's picture; the reference taken above must not be read after this
    // move.
    session.SetPicture(std::move(c.picture));
    session.OnCombinedRecognition();
    const bool fire = shape && color;
    EXPECT_EQ(view.messages, fire ? std::vector<std::string>{std::string(kCombinedFireText)}
                                  : std::vector<std::string>{})
        << c.name;
    // This session never runs the single steps, so a grid here would mean the combined command had
    // stored its intermediate results.
    EXPECT_EQ(session.colorMask(), nullptr) << c.name;
    EXPECT_EQ(session.edgeMap(), nullptr) << c.name;
  }
}

// After a large picture, making a much smaller one current lets the workspace go, while the
// grids stay (GridsOfAnEarlierPictureKeepTheirSize); a picture of about the same size keeps
// it. The commands give what they give in a fresh session either way.
TEST_F(SessionTest, AMuchSmallerPictureLetsTheWorkspaceOfALargeOneGo) {
  session.SetPicture(Uniform(3000, 2000, kBlack));
  session.OnDilate();
  session.OnEdgeDetect();
  session.OnCombinedRecognition();
  const std::size_t held = session.workspaceBytes();
  EXPECT_GE(held, std::size_t{3000} * 2000 * 3);
  // Four million pixels after six million are near enough to keep the memory; the 100 x 100 flame
  // that follows, with ten thousand, is not.
  session.SetPicture(Uniform(2000, 2000, kBlack));
  EXPECT_EQ(session.workspaceBytes(), held) << "kept for a picture of about the same size";
  session.SetPicture(Flame());
  EXPECT_EQ(session.workspaceBytes(), 0u);
  ASSERT_NE(session.colorMask(), nullptr);
  EXPECT_EQ(session.colorMask()->width, 3000);
  ASSERT_NE(session.edgeMap(), nullptr);
  EXPECT_EQ(session.edgeMap()->width, 3000);

  RecorderView freshView;
  AnalysisSession fresh(freshView);
  fresh.SetPicture(Flame());
  for (AnalysisSession* one : {&session, &fresh}) {
    one->OnDilate();
    one->OnErode();
    one->OnColorRecognition();
    one->OnEdgeDetect();
    one->OnShapeRecognition();
    one->OnCombinedRecognition();
  }
  // The first session has reports from the large picture in front, so the last six are lined up
  // with the six of the fresh one by this offset.
  const std::size_t before = view.reports.size() - freshView.reports.size();
  ASSERT_EQ(freshView.reports.size(), 6u);
  for (std::size_t i = 0; i < freshView.reports.size(); ++i) {
    SCOPED_TRACE(i);
    const CommandReport& again = view.reports[before + i];
    const CommandReport& first = freshView.reports[i];
    EXPECT_EQ(again.outcome, CommandOutcome::kDone);
    EXPECT_EQ(again.markedCells, first.markedCells);
    EXPECT_EQ(again.colorMeasure, first.colorMeasure);
    EXPECT_EQ(again.fire, first.fire);
  }
  // The combined command ran last, so its message is at the end even though the view was never
  // cleared.
  EXPECT_EQ(view.messages.back(), kCombinedFireText);
  EXPECT_EQ(session.colorMask()->bytes, fresh.colorMask()->bytes);
  EXPECT_EQ(session.edgeMap()->bytes, fresh.edgeMap()->bytes);
}

}  // namespace
}  // namespace tarquel
