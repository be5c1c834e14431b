// What the session reports after every command: the figures of the grid it made or used,
// the measure or the shape test's account, the outcome when it could not run, and which
// picture a grid came from.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference/FireMeasures.h"
#include "reference/ReferencePipeline.h"
#include "session/AnalysisSession.h"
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
using testing::WritePng;

// Counts by a loop of its own, so the figure a report carries is checked against the kept grid and
// not against the session's own counting. A null grid widens to an empty one and counts 0.
int64_t CellsOf(const ByteImage* kept, int32_t value) {
  const PixelGrid grid = testing::Widened(kept);
  int64_t count = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    count += grid.data()[i] == value ? 1 : 0;
  }
  return count;
}

// The fire-colour rule as it reads: red 255, green above 200, blue above 100 and below 200.
int64_t FireColouredPixels(const Picture& picture) {
  int64_t count = 0;
  for (int32_t y = 0; y < picture.height(); ++y) {
    for (int32_t x = 0; x < picture.width(); ++x) {
      const Argb pixel = picture.pixels()[static_cast<std::size_t>(y) * picture.width() + x];
      // The rule is applied to unpacked channels: kFire, 0xFFFFE696, gives 255, 230 and 150 and
      // counts, while kWhite fails on its blue of 255.
      const uint32_t red = (pixel >> 16) & 0xFF;
      const uint32_t green = (pixel >> 8) & 0xFF;
      const uint32_t blue = pixel & 0xFF;
      count += red == 255 && green > 200 && blue > 100 && blue < 200 ? 1 : 0;
    }
  }
  return count;
}

// Gives each test a fresh recorder and a session that shows into it. A test reads the outcome from
// the recorder's lists, where a report's index is the position of its command since the last
// Clear().
class StatusReportTest : public ::testing::Test {
 protected:
  // Needs at least one report, since back() of an empty vector is undefined. The reference lasts
  // only until the next command, whose report may make the vector move its elements.
  const CommandReport& Last() const { return view.reports.back(); }

  // Declared before the session, which is constructed with a reference to it: members are built in
  // this order and destroyed in reverse, so the view outlives the session.
  RecorderView view;
  AnalysisSession session{view};
};

TEST_F(StatusReportTest, EveryCommandReportsWhatItFoundBeforeItsVerdict) {
  const Picture flame = Flame();
  const int64_t firePixels = FireColouredPixels(flame);
  // The flame fills 84 rows with a mean width of about 55, some 4,600 pixels, so the count
  // compared below cannot be trivially small.
  ASSERT_GT(firePixels, 1000);
  session.SetPicture(Flame());

  session.OnDilate();
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(Last().command, SessionCommand::kDilate);
  EXPECT_EQ(Last().outcome, CommandOutcome::kDone);
  // ruleCells is the count before the dilation, one cell for each fire-coloured pixel; markedCells
  // on the next line is the count of the mask kept after it.
  EXPECT_EQ(Last().ruleCells, firePixels);
  EXPECT_EQ(Last().markedCells, CellsOf(session.colorMask(), 255));
  EXPECT_EQ(Last().gridWidth, 100);
  EXPECT_EQ(Last().gridHeight, 100);
  EXPECT_FALSE(Last().gridFromOtherPicture);

  session.OnErode();
  EXPECT_EQ(Last().command, SessionCommand::kErode);
  EXPECT_EQ(Last().markedCells, CellsOf(session.colorMask(), 255));
  // Strictly less than the dilation's count in reports[0], so an erosion that changed nothing
  // would fail here.
  EXPECT_LT(*Last().markedCells, *view.reports[0].markedCells);

  session.OnColorRecognition();
  // Copied after the erosion, because the recognition measures the mask as the last click left it.
  // The expected measure is worked out from this copy.
  const PixelGrid mask = testing::Widened(session.colorMask());
  EXPECT_EQ(Last().command, SessionCommand::kColorRecognition);
  EXPECT_EQ(Last().colorMeasure, MeasureFireRows(mask, mask.width(), mask.height()));
  EXPECT_TRUE(Last().fire);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.reportAfterMessages.back(), 0u) << "the report comes before the verdict box";

  session.OnEdgeDetect();
  EXPECT_EQ(Last().command, SessionCommand::kEdgeDetect);
  EXPECT_EQ(Last().markedCells, CellsOf(session.edgeMap(), 255));
  EXPECT_GT(*Last().markedCells, 0);

  session.OnShapeRecognition();
  const PixelGrid edges = testing::Widened(session.edgeMap());
  EXPECT_EQ(Last().command, SessionCommand::kShapeRecognition);
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(Last().shape);
  EXPECT_EQ(*Last().shape, ExamineFlameShape(edges, edges.width(), edges.height()));
  EXPECT_TRUE(Last().fire);
  // The number of verdict boxes already there when the report arrived: 1 is the colour verdict's.
  // Had the shape's own box come first, it would be 2.
  EXPECT_EQ(view.reportAfterMessages.back(), 1u);

  session.OnCombinedRecognition();
  EXPECT_EQ(Last().command, SessionCommand::kCombinedRecognition);
  // The combined command is compared with results of the separate clicks: the edge map copied
  // above, and the colour measure in reports[2], taken after one dilation and one erosion of the
  // same picture.
  EXPECT_EQ(*Last().shape, ExamineFlameShape(edges, edges.width(), edges.height()));
  EXPECT_EQ(Last().colorMeasure, view.reports[2].colorMeasure);
  EXPECT_TRUE(Last().fire);
  EXPECT_EQ(view.messages.size(), 3u);
  EXPECT_EQ(view.reports.size(), 6u) << "one report per command";
}

TEST_F(StatusReportTest, NegativeOutcomesAreReportedThoughNoBoxShowsThem) {
  // A white flame: the shape holds, the colour does not; a black square: neither.
  struct Case {
    const char* name;
    Picture (*picture)();
    bool shapeHolds;
  };
  const Case cases[] = {
      {"white flame", [] { return Flame(kWhite); }, true},
      {"black square", [] { return Uniform(60, 60, kBlack); }, false},
  };
  for (const auto& c : cases) {
    // Clear() empties only the recorder. The session goes on from the case before, so both grids
    // are rebuilt by OnDilate and OnEdgeDetect before a recognition reads them.
    view.Clear();
    session.SetPicture(c.picture());
    session.OnDilate();
    session.OnColorRecognition();
    session.OnEdgeDetect();
    session.OnShapeRecognition();
    session.OnCombinedRecognition();
    ASSERT_EQ(view.reports.size(), 5u) << c.name;
    // Comparing the optional with 0 also proves that a measure was reported, since an empty
    // optional equals no number. No pixel of either picture meets the colour rule, so the dilation
    // has nothing to grow.
    EXPECT_EQ(view.reports[1].colorMeasure, 0) << c.name;
    EXPECT_FALSE(view.reports[1].fire) << c.name;
    EXPECT_EQ(view.reports[3].fire, c.shapeHolds) << c.name;
    const CommandReport& combined = view.reports[4];
    EXPECT_FALSE(combined.fire) << c.name;
    // The colour half is run, and reported, only when the shape half held.
    EXPECT_EQ(combined.colorMeasure.has_value(), c.shapeHolds) << c.name;
    EXPECT_EQ(combined.shape->Verdict() != 0, c.shapeHolds) << c.name;
    // Only "形状识别" of the white flame has a box to show.
    EXPECT_EQ(view.messages.size(), c.shapeHolds ? 1u : 0u) << c.name;
  }
}

// Fire-coloured, white and grey rectangles on black, of random sizes (some fewer than five
// rows): pictures on which each half passes and fails.
Picture RandomRectangles(std::mt19937& random) {
  // Sides start at 1 because the corner draws below run from 0 to width - 1 and height - 1, and a
  // distribution needs its lower bound not above its upper.
  const int32_t width = std::uniform_int_distribution<int32_t>(1, 64)(random);
  const int32_t height = std::uniform_int_distribution<int32_t>(1, 64)(random);
  struct Box {
    int32_t left, top, right, bottom;
    Argb colour;
  };
  // Two of the four are fire-coloured: kFire, and 0xFFFFD2B4 with 255, 210 and 180. White and grey
  // give shapes without the colour.
  const Argb colours[] = {kFire, kWhite, 0xFF808080u, 0xFFFFD2B4u};
  std::vector<Box> boxes;
  const int count = std::uniform_int_distribution<int>(0, 4)(random);
  for (int i = 0; i < count; ++i) {
    const int32_t x = std::uniform_int_distribution<int32_t>(0, width - 1)(random);
    const int32_t y = std::uniform_int_distribution<int32_t>(0, height - 1)(random);
    // The far corner may lie outside the picture, which does no harm as only pixels inside it are
    // asked for. Both corners are inclusive, so an extent of 0 still paints one column or row.
    // Braces evaluate left to right, which fixes the order of the draws.
    boxes.push_back({x, y, x + std::uniform_int_distribution<int32_t>(0, width)(random),
                     y + std::uniform_int_distribution<int32_t>(0, height)(random),
                     colours[std::uniform_int_distribution<int>(0, 3)(random)]});
  }
  return testing::MakePicture(width, height, [&](int32_t x, int32_t y) {
    Argb colour = kBlack;
    // No break on a hit: where boxes overlap, the last one drawn gives the colour.
    for (const Box& box : boxes) {
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) {
        colour = box.colour;
      }
    }
    return colour;
  });
}

// The reports carry the evidence, and the verdicts stay those of the bare measures of the
// reference pipeline: the same boxes, for the same pictures.
TEST_F(StatusReportTest, VerdictsAreTheBareMeasuresOnGeneratedPictures) {
  // The seed fixes the engine's numbers, but the standard leaves the distributions' mapping to the
  // library, so another library may draw other pictures and other totals for the bounds at the
  // end.
  std::mt19937 random(2412);
  int colourFires = 0;
  int shapeFires = 0;
  for (int trial = 0; trial < 120; ++trial) {
    Picture picture = RandomRectangles(random);
    // Must come before the picture is moved into the session below; the size is copied out for the
    // same reason.
    const reference::Analysis bare = reference::AnalyseFire(picture);
    const int32_t width = picture.width();
    const int32_t height = picture.height();
    // The limit is exclusive: a measure of 90 is no fire, 91 is.
    const bool colour = MeasureFireRows(bare.color.finalMask, width, height) > 90;
    const bool shape = TestFlameShape(bare.shape.edges, width, height) == 1;
    colourFires += colour ? 1 : 0;
    shapeFires += shape ? 1 : 0;

    session.SetPicture(std::move(picture));
    view.Clear();
    // One dilation and then one erosion bring the kept mask to the stage of finalMask. The click
    // order also fixes the indices below: 2 is colour, 4 shape, 5 combined.
    session.OnDilate();
    session.OnErode();
    session.OnColorRecognition();
    session.OnEdgeDetect();
    session.OnShapeRecognition();
    session.OnCombinedRecognition();
    ASSERT_EQ(view.reports.size(), 6u) << "trial " << trial;
    EXPECT_EQ(view.reports[2].fire, colour) << "trial " << trial;
    EXPECT_EQ(view.reports[4].fire, shape) << "trial " << trial;
    EXPECT_EQ(view.reports[5].fire, colour && shape) << "trial " << trial;
    // Built in click order, as the boxes appear. A negative half adds nothing, so a trial expects
    // no box, one, or three when both halves hold.
    std::vector<std::string> expected;
    if (colour) {
      expected.emplace_back(kFireText);
    }
    if (shape) {
      expected.emplace_back(kFireText);
    }
    if (colour && shape) {
      expected.emplace_back(kCombinedFireText);
    }
    EXPECT_EQ(view.messages, expected) << "trial " << trial;
  }
  // The draws reach both answers of both halves.
  EXPECT_GT(colourFires, 10);
  // Of 120 trials, at least 11 must then be without a colour fire.
  EXPECT_LT(colourFires, 110);
  EXPECT_GT(shapeFires, 0);
}

// No picture is ever set. Commands that read the picture answer kNoImage, those that read a kept
// grid kNeedsGrid. The cases share one session, so the erosion after the refused dilation also
// shows that the refusal left no mask behind.
TEST_F(StatusReportTest, CommandsThatCannotRunSayWhy) {
  const struct {
    void (AnalysisSession::*command)();
    SessionCommand reported;
    CommandOutcome outcome;
  } cases[] = {
      {&AnalysisSession::OnDilate, SessionCommand::kDilate, CommandOutcome::kNoImage},
      {&AnalysisSession::OnErode, SessionCommand::kErode, CommandOutcome::kNeedsGrid},
      {&AnalysisSession::OnColorRecognition, SessionCommand::kColorRecognition,
       CommandOutcome::kNeedsGrid},
      {&AnalysisSession::OnEdgeDetect, SessionCommand::kEdgeDetect, CommandOutcome::kNoImage},
      {&AnalysisSession::OnShapeRecognition, SessionCommand::kShapeRecognition,
       CommandOutcome::kNeedsGrid},
      {&AnalysisSession::OnCombinedRecognition, SessionCommand::kCombinedRecognition,
       CommandOutcome::kNoImage},
  };
  for (const auto& c : cases) {
    view.Clear();
    (session.*c.command)();
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].command, c.reported);
    EXPECT_EQ(view.reports[0].outcome, c.outcome);
    EXPECT_EQ(view.notices.size(), 1u) << "the notice stays as it was";
  }
}

TEST_F(StatusReportTest, GridsNameThePictureTheyWereBuiltFrom) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarquel-status-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  WritePng(folder / "candles.png", Flame());
  WritePng(folder / "storm.png", Uniform(80, 60, kBlack));
  session.BrowseFolder(folder.string());

  ASSERT_EQ(session.OpenImage("candles.png"), "");
  EXPECT_EQ(session.imageName(), "candles.png");
  // Both grids are built from the first picture, so that after the next OpenImage they are older
  // than the picture shown.
  session.OnDilate();
  session.OnEdgeDetect();
  ASSERT_EQ(session.OpenImage("storm.png"), "");

  view.Clear();
  // Erosion changes the kept mask in place of building one, so the mask still counts as the first
  // picture's.
  session.OnErode();
  session.OnColorRecognition();
  session.OnShapeRecognition();
  session.OnCombinedRecognition();
  ASSERT_EQ(view.reports.size(), 4u);
  // Only the first three reports are of commands on kept grids; the fourth, the combined one, is
  // checked apart. Width 100 is the flame's, where the picture now shown is 80 wide.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(view.reports[i].gridFromOtherPicture) << i;
    EXPECT_EQ(view.reports[i].gridSource, "candles.png") << i;
    EXPECT_EQ(view.reports[i].gridWidth, 100) << "the grid keeps the size it was built at";
  }
  // The combined command always works on the picture shown.
  EXPECT_FALSE(view.reports[3].gridFromOtherPicture);
  EXPECT_EQ(view.reports[3].gridSource, "storm.png");
  EXPECT_EQ(view.reports[3].gridWidth, 80);

  // Rebuilt, the grids are the shown picture's.
  session.OnDilate();
  session.OnColorRecognition();
  EXPECT_FALSE(Last().gridFromOtherPicture);
  EXPECT_EQ(Last().gridSource, "storm.png");

  // Opening the same file again makes another picture: its old grids are an earlier one's.
  ASSERT_EQ(session.OpenImage("storm.png"), "");
  // The source name equals the name of the picture shown, yet the flag is set: comparing names
  // could not tell the two pictures apart.
  session.OnColorRecognition();
  EXPECT_TRUE(Last().gridFromOtherPicture);
  EXPECT_EQ(Last().gridSource, "storm.png");

  // A picture set directly has no name.
  session.SetPicture(Flame(kFire));
  EXPECT_EQ(session.imageName(), "");
  // The edge map is rebuilt first, as the shape test would otherwise read the map of an earlier
  // picture.
  session.OnEdgeDetect();
  session.OnShapeRecognition();
  EXPECT_FALSE(Last().gridFromOtherPicture);
  EXPECT_EQ(Last().gridSource, "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarquel
