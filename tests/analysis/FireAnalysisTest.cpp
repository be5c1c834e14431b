/*
 * Checks the steps of the fire analysis one by one, then the whole of AnalyseFire against them.
 * The first tests feed tiny pictures to the colour rule, the grey conversion and the pixel pass,
 * with expected values at the bounds. The last runs AnalyseFire on whole pictures and repeats the
 * work through an AnalysisSession, so that both routes must agree cell for cell.
 */
#include "analysis/FireAnalysis.h"
#include "analysis/Steps.h"

#include <gtest/gtest.h>

#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "session/AnalysisSession.h"
#include "tests/session/TestPictures.h"

namespace tarquel {
namespace {

using reference::PixelGrid;
using reference::WidenToGrid;

using testing::MakePicture;

TEST(FireColor, ChannelBounds) {
  struct Case {
    uint32_t alpha, red, green, blue;
    bool fire;
  };
  // Fire needs red at 255, green above 200 and blue from 101 to 199. The cases sit on either side
  // of each bound, and the one with alpha 0 shows that transparency plays no part.
  const Case cases[] = {
      {255, 255, 201, 101, true},  {255, 255, 255, 199, true},  {0, 255, 210, 150, true},
      {255, 255, 200, 150, false}, {255, 255, 255, 100, false}, {255, 255, 255, 200, false},
      {255, 254, 255, 150, false},
  };
  for (const Case& c : cases) {
    const Picture picture = testing::Uniform(1, 1, MakeArgb(c.alpha, c.red, c.green, c.blue));
    PixelGrid red, green, blue;
    ReadChannelGrids(picture, 1, 1, red, green, blue);
    PixelGrid mask(1, 1);
    BuildFireColorMask(red, green, blue, mask, 1, 1);
    EXPECT_EQ(mask[0][0], c.fire ? 255 : 0) << c.red << ", " << c.green << ", " << c.blue;
  }
}

TEST(ToGrayGrid, WeighsRedLightAndBlueHeavyAndTruncates) {
  struct Case {
    uint32_t red, green, blue;
    int32_t grey;
  };
  // The weights are about 0.11, 0.59 and 0.30, so (200, 100, 50) gives 22 + 59 + 15 = 96. Equal
  // channels can lose one level: 23 gives 22 and 41 gives 40, while 100 stays 100. A version that
  // rounds would fail here.
  const Case cases[] = {
      {255, 255, 255, 255}, {0, 0, 0, 0},     {255, 0, 0, 28},
      {0, 255, 0, 150},     {0, 0, 255, 76},  {200, 100, 50, 96},
      {23, 23, 23, 22},     {41, 41, 41, 40}, {100, 100, 100, 100},
  };
  for (const Case& c : cases) {
    const Picture picture = testing::Uniform(3, 2, MakeArgb(255, c.red, c.green, c.blue));
    PixelGrid grid(3, 2);
    ToGrayGrid(picture, 3, 2, grid);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      ASSERT_EQ(grid.data()[i], c.grey) << c.red << ", " << c.green << ", " << c.blue;
    }
  }
}

TEST(ImagePass, HolderKeepsTheLastColorWhenAReadFails) {
  // A 2 x 1 picture read as 3 x 2: reads outside it fail and repeat the last pixel read.
  const Picture picture = MakePicture(2, 1, [](int32_t x, int32_t) { return 0xFF000010u + x; });
  std::vector<Argb> seen;
  ForEachPixel(picture, 3, 2, [&](int32_t, int32_t, Argb pixel) { seen.push_back(pixel); });
  // The order shows that the pass goes row by row: going down the columns would repeat 0xFF000010
  // for the failed read at (0, 1).
  EXPECT_EQ(seen, (std::vector<Argb>{0xFF000010u, 0xFF000011u, 0xFF000011u, 0xFF000011u,
                                     0xFF000011u, 0xFF000011u}));

  // A failed read of the very first pixel gives opaque black.
  seen.clear();
  // The pass before ended on 0xFF000011, so black here also shows that no colour carries over
  // between calls.
  ForEachPixel(Picture::Failed("not an image"), 2, 1,
               [&](int32_t, int32_t, Argb pixel) { seen.push_back(pixel); });
  EXPECT_EQ(seen, (std::vector<Argb>{0xFF000000u, 0xFF000000u}));
}

TEST(AnalyseFire, ReportsBothHalvesWhateverTheShapeSays) {
  struct Case {
    const char* name;
    Picture picture;
    int32_t shape, color;
  };
  // The two middle cases each pass one half only, so a half skipped because the other failed would
  // show.
  Case cases[] = {
      {"flame", testing::Flame(), 1, 1},
      {"white flame", testing::Flame(testing::kWhite), 1, 0},
      {"fire-coloured square",
       MakePicture(60, 60,
                   [](int32_t x, int32_t y) {
                     return x >= 5 && x < 55 && y >= 5 && y < 55 ? testing::kFire : testing::kBlack;
                   }),
       0, 1},
      {"not decoded", Picture::Failed("not an image"), 0, 0},
  };
  for (Case& c : cases) {
    ByteImage mask, edges;
    const FireAnalysis result = AnalyseFire(c.picture, &mask, &edges);
    EXPECT_EQ(result.width, c.picture.width()) << c.name;
    EXPECT_EQ(result.shape, c.shape) << c.name;
    EXPECT_EQ(result.color, c.color) << c.name;
    EXPECT_EQ(result.fire, c.shape && c.color) << c.name;
    // The comparison is strict: a measure equal to the threshold is not fire.
    EXPECT_EQ(result.color, result.colorMeasure > kFirePixelThreshold) << c.name;
    ASSERT_EQ(mask.width, c.picture.width()) << c.name;
    ASSERT_EQ(edges.height, c.picture.height()) << c.name;
    EXPECT_EQ(result.edgePixels, std::count(edges.bytes.begin(), edges.bytes.end(), 255)) << c.name;

    // The same grids as the window's single steps leave in the session.
    testing::RecorderView view;
    AnalysisSession session(view);
    session.SetPicture(MakePicture(
        c.picture.width(), c.picture.height(),
        [&](int32_t x, int32_t y) { return c.picture.pixels()[y * c.picture.width() + x]; }));
    // Erosion must follow dilation, since AnalyseFire measures the mask that both have worked on.
    session.OnDilate();
    session.OnErode();
    session.OnEdgeDetect();
    const PixelGrid sessionMask = WidenToGrid(
        session.colorMask()->data(), session.colorMask()->width, session.colorMask()->height);
    const PixelGrid sessionEdges =
        WidenToGrid(session.edgeMap()->data(), session.edgeMap()->width, session.edgeMap()->height);
    // Measuring the session's mask separately ties the reported figure to the grid as well as to
    // the verdict.
    EXPECT_EQ(MeasureFireRows(sessionMask, sessionMask.width(), sessionMask.height()),
              result.colorMeasure)
        << c.name;
    // One index serves both grids, as the mask and the edge map each have the picture's size.
    for (std::size_t i = 0; i < sessionMask.size(); ++i) {
      ASSERT_EQ(sessionMask.data()[i], mask.bytes[i]) << c.name << " mask cell " << i;
      ASSERT_EQ(sessionEdges.data()[i], edges.bytes[i]) << c.name << " edge cell " << i;
    }
  }
}

}  // namespace
}  // namespace tarquel
