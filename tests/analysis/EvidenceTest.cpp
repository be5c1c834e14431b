// The evidence that AnalyseFire reports with its figures: the colour half's counts at each
// stage and the shape test's account, and the verdicts derived from them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/Rules.h"
#include "tests/session/TestPictures.h"

namespace tarquel {
namespace {

using Points = std::vector<std::pair<int32_t, int32_t>>;

TEST(ColorEvidence, CountsTheMaskAtEachStage) {
  struct Case {
    const char* name;
    Picture picture;
    int64_t rulePixels, dilatedPixels;
    int32_t measure;
  };
  // A lone pixel grows to 5 x 5 by two dilations and erodes to 3 x 3; two pixels side by side
  // to 6 x 5 and 4 x 3. A pixel on the left edge: the dilations clear the frame, leaving
  // columns 1 and 2 (2 x 5); erosion clears column 2 but never scans column 1, its frame.
  Case cases[] = {
      {"none", testing::WithPoints(40, 40, {}), 0, 0, 0},
      {"one pixel", testing::WithPoints(40, 40, {{10, 10}}), 1, 25, 9},
      {"two neighbours", testing::WithPoints(40, 40, {{10, 10}, {11, 10}}), 2, 30, 12},
      {"a pixel on the frame", testing::WithPoints(40, 40, {{0, 20}}), 1, 10, 5},
      {"all fire", testing::Uniform(10, 10, testing::kFire), 100, 64, 64},
  };
  for (const Case& c : cases) {
    const FireAnalysis analysis = AnalyseFire(c.picture);
    EXPECT_EQ(analysis.colorEvidence.rulePixels, c.rulePixels) << c.name;
    EXPECT_EQ(analysis.colorEvidence.dilatedPixels, c.dilatedPixels) << c.name;
    EXPECT_EQ(analysis.colorEvidence.measure, c.measure) << c.name;
    EXPECT_EQ(analysis.colorMeasure, c.measure) << c.name;
  }
}

TEST(ColorEvidence, VerdictIsTheMeasureAboveNinety) {
  struct Case {
    int32_t measure;
    int32_t verdict;
  };
  const Case cases[] = {{0, 0}, {90, 0}, {91, 1}, {-5, 0}, {1 << 30, 1}};
  for (const Case& c : cases) {
    ColorEvidence evidence;
    evidence.measure = c.measure;
    EXPECT_EQ(evidence.Verdict(), c.verdict) << c.measure;
  }
}

TEST(FireAnalysis, FiguresAreTheEvidencesVerdicts) {
  const Picture pictures[] = {testing::Flame(), testing::Flame(testing::kWhite),
                              testing::Uniform(60, 60, testing::kFire),
                              Picture::Failed("not an image")};
  for (const Picture& picture : pictures) {
    ByteImage edges;
    const FireAnalysis analysis = AnalyseFire(picture, nullptr, &edges);
    EXPECT_EQ(analysis.color, analysis.colorEvidence.Verdict());
    EXPECT_EQ(analysis.shape, analysis.shapeEvidence.Verdict());
    EXPECT_EQ(analysis.fire, analysis.color & analysis.shape);
    EXPECT_EQ(analysis.shapeEvidence,
              ExamineFlameShapeBytes(edges.data(), edges.width, edges.height));
  }
}

TEST(FireAnalysis, TheFlamesShapeEvidenceNamesItsRowsAndPasses) {
  const FireAnalysis analysis = AnalyseFire(testing::Flame());
  const ShapeEvidence& shape = analysis.shapeEvidence;
  EXPECT_FALSE(shape.tooShort);
  EXPECT_EQ(shape.upper.row, 25);
  EXPECT_EQ(shape.lower.row, 95);
  ASSERT_TRUE(shape.upper.first.has_value());
  ASSERT_TRUE(shape.lower.first.has_value());
  EXPECT_LT(shape.topSum, shape.bottomSum);
  EXPECT_EQ(shape.firstFailed, std::nullopt);
  EXPECT_EQ(analysis.shape, 1);

  // A fire-coloured square has edges on both scanned rows that start too far left above.
  const FireAnalysis square = AnalyseFire(testing::MakePicture(60, 60, [](int32_t x, int32_t y) {
    return x >= 5 && x < 55 && y >= 5 && y < 55 ? testing::kFire : testing::kBlack;
  }));
  EXPECT_EQ(square.shape, 0);
  ASSERT_TRUE(square.shapeEvidence.firstFailed.has_value());
  EXPECT_FALSE(square.shapeEvidence.check(*square.shapeEvidence.firstFailed).held);
}

}  // namespace
}  // namespace tarquel
