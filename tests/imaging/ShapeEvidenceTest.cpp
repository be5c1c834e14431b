// The flame-shape test's evidence: what each condition compared, that every condition is
// evaluated, and that the verdict derived from the evidence is the early-return test, on grids
// and on bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "imaging/ByteFireMeasures.h"
#include "imaging/Evidence.h"
#include "reference/FireMeasures.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::PixelGrid;

using testing::GridFromBytes;

// The shape test as five early returns, with its constants written out: the oracle that the
// derived verdict must match. It is deliberately not built from imaging/Rules.h, so that a
// changed rule shows up here.
int32_t EarlyReturnFlameShape(const std::vector<uint8_t>& edges, int32_t width, int32_t height) {
  // Below five rows the lower scanned row, height - 5, would be negative.
  if (height < 5) {
    return 0;
  }
  const auto row = [&](int32_t y) { return edges.data() + static_cast<std::size_t>(y) * width; };
  const auto bandSum = [&](int32_t first, int32_t end) {
    uint32_t total = 0;
    for (int32_t y = first; y < end; ++y) {
      uint32_t sum = 0;
      for (int32_t x = 0; x < width; ++x) {
        sum += row(y)[x];
      }
      // Each row is divided by 255 on its own, so its remainder is dropped per row. Two rows that
      // each hold a single 128 add 0 + 0, whereas dividing their joint sum of 256 would give 1.
      total += static_cast<uint32_t>(static_cast<int32_t>(sum) / 255);
    }
    return static_cast<int32_t>(total);
  };
  struct Columns {
    bool found = false;
    int32_t first = 0, last = 0;
  };
  const auto scan = [&](int32_t y) {
    Columns columns;
    // The forward scan ends before the last column: at width 70 it looks at columns 0 to 68, so a
    // cell on 69 alone counts as no edge, and at width 1 it looks at nothing. Only the exact value
    // 255 is a hit; 128 is passed over.
    for (int32_t x = 0; x < width - 1; ++x) {
      if (row(y)[x] == 255) {
        columns.found = true;
        columns.first = x;
        break;
      }
    }
    // The backward scan does start on the last column, so last can be width - 1. It runs only
    // after a forward hit and stops at that cell at the latest, which keeps last - first from
    // being negative.
    for (int32_t x = width - 1; columns.found && x >= 0; --x) {
      if (row(y)[x] == 255) {
        columns.last = x;
        break;
      }
    }
    return columns;
  };
  // At height 40 the top band is rows 0 to 9, the scanned rows are 10 and 35, and the bottom band
  // is rows 30 to 39. The bottom band takes what the division leaves over: at height 43 it has 13
  // rows, 30 to 42, against 10 on top.
  const int32_t quarter = height / 4;
  const Columns upper = scan(quarter);
  const Columns lower = scan(height - 5);
  const double w = width;
  // Each comparison is strict, so equality returns 0: a map without edge cells compares 0 with 0
  // and ends here. The found tests below guard the columns, which stay 0 in a row without a hit; a
  // lower row with no edge would otherwise pass the left-start condition.
  if (!(bandSum(0, quarter) < bandSum(3 * quarter, height)))
    return 0;
  if (!upper.found || !(upper.first > w * 0.25))
    return 0;
  if (!(upper.last - upper.first > w * 0.14285714285714285))
    return 0;
  if (!lower.found || !(lower.first < w * 0.25))
    return 0;
  if (!(lower.last - lower.first > w * 0.5))
    return 0;
  return 1;
}

// An edge map on which the test passes about half the time: edge cells on the two scanned rows
// at random columns (sometimes on the last column only), and random cells in the bands.
std::vector<uint8_t> RandomShapeMap(std::mt19937& random, int32_t width, int32_t height) {
  std::vector<uint8_t> edges(static_cast<std::size_t>(width) * height, 0);
  // Both cases would break the draws below: width 0 gives the column distribution the range 0 to
  // -1, which it does not allow, and fewer than five rows make height - 5 negative.
  if (width == 0 || height < 5) {
    return edges;
  }
  std::uniform_int_distribution<int32_t> column(0, width - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  for (const int32_t y : {height / 4, height - 5}) {
    // About one scanned row in ten gets its last column only, which the forward scan does not
    // reach. The extra cells further down can still add a hit to it.
    if (percent(random) < 10) {
      edges[static_cast<std::size_t>(y) * width + width - 1] = 255;
      continue;
    }
    // Both cells may land on one column, giving a span of 0, or both may be left out. At height 6
    // the two scanned rows are the same row, 1.
    for (int k = 0; k < 2; ++k) {
      if (percent(random) < 90) {
        edges[static_cast<std::size_t>(y) * width + column(random)] = 255;
      }
    }
  }
  std::uniform_int_distribution<int32_t> row(0, height - 1);
  const int extra = std::uniform_int_distribution<int>(0, 3 * width)(random);
  // Extra cells can land on the scanned rows too, and may overwrite an earlier 255. About one in
  // ten is 128, which adds to a row's sum but is no hit for the scans, so a mix-up of the two
  // readings shows up.
  for (int k = 0; k < extra; ++k) {
    edges[static_cast<std::size_t>(row(random)) * width + column(random)] =
        percent(random) < 90 ? 255 : 128;
  }
  return edges;
}

TEST(ShapeEvidence, DerivedVerdictIsTheEarlyReturnTestOnRandomMaps) {
  std::mt19937 random(1205);
  int passed = 0;
  int failedAt[kShapeConditionCount] = {};
  for (int trial = 0; trial < 6000; ++trial) {
    const int32_t widths[] = {70, 320, 1, 2, 7};
    // Every third trial takes the next fixed width: trials 0, 3, 6, 9 and 12 use 70, 320, 1, 2 and
    // 7, and trial 15 starts again at 70.
    const int32_t width = trial % 3 == 0 ? widths[trial / 3 % 5]
                                         : std::uniform_int_distribution<int32_t>(0, 90)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(0, 40)(random);
    const std::vector<uint8_t> edges = RandomShapeMap(random, width, height);
    const PixelGrid grid = GridFromBytes(edges, width, height);
    const int32_t expected = EarlyReturnFlameShape(edges, width, height);
    const ShapeEvidence fromGrid = ExamineFlameShape(grid, width, height);
    const ShapeEvidence fromBytes = ExamineFlameShapeBytes(edges.data(), width, height);
    ASSERT_EQ(TestFlameShape(grid, width, height), expected)
        << "trial " << trial << ", " << width << " x " << height;
    ASSERT_EQ(TestFlameShapeBytes(edges.data(), width, height), expected) << "trial " << trial;
    ASSERT_EQ(fromGrid.Verdict(), expected) << "trial " << trial;
    ASSERT_EQ(fromGrid, fromBytes) << "trial " << trial;
    passed += expected;
    // firstFailed is empty for a pass and also for a map that is too short, so neither is counted
    // against a condition.
    if (fromGrid.firstFailed) {
      ++failedAt[static_cast<int>(*fromGrid.firstFailed)];
    }
  }
  // The draws must reach the verdict both ways and stop at every condition.
  EXPECT_GT(passed, 100);
  for (std::size_t i = 0; i < kShapeConditionCount; ++i) {
    EXPECT_GT(failedAt[i], 50) << "condition " << i;
  }
}

// A width x 40 map: upper row 10, lower row 35, the top band rows 0..9 empty, so that the top
// sum (0) is below the bottom sum whenever the lower row has an edge cell.
std::vector<uint8_t> TwoRowMap(int32_t width, std::optional<std::pair<int32_t, int32_t>> upper,
                               std::optional<std::pair<int32_t, int32_t>> lower) {
  std::vector<uint8_t> edges(static_cast<std::size_t>(width) * 40, 0);
  const auto mark = [&](int32_t y, std::pair<int32_t, int32_t> columns) {
    edges[static_cast<std::size_t>(y) * width + columns.first] = 255;
    edges[static_cast<std::size_t>(y) * width + columns.second] = 255;
  };
  if (upper)
    mark(10, *upper);
  if (lower)
    mark(35, *lower);
  return edges;
}

TEST(ShapeEvidence, EveryBoundIsStrictAtWidths70And320) {
  struct Case {
    const char* name;
    int32_t width;
    std::pair<int32_t, int32_t> upper, lower;
    std::optional<ShapeCondition> firstFailed;
  };
  // Width 70: b and d compare with 17.5, c with 10, e with 35. Width 320: 80, 45.71..., 160.
  const Case cases[] = {
      {"70, all just inside", 70, {18, 29}, {17, 53}, std::nullopt},
      {"70, upper first on its bound side",
       70,
       {17, 40},
       {17, 53},
       ShapeCondition::kUpperStartsRight},
      {"70, upper span equal to its bound",
       70,
       {18, 28},
       {17, 53},
       ShapeCondition::kUpperSpansWide},
      {"70, lower first past its bound", 70, {18, 29}, {18, 60}, ShapeCondition::kLowerStartsLeft},
      {"70, lower span equal to its bound",
       70,
       {18, 29},
       {17, 52},
       ShapeCondition::kLowerSpansWide},
      {"320, all just inside", 320, {81, 127}, {79, 240}, std::nullopt},
      {"320, upper first equal to its bound",
       320,
       {80, 200},
       {79, 240},
       ShapeCondition::kUpperStartsRight},
      {"320, upper span below its bound",
       320,
       {81, 126},
       {79, 240},
       ShapeCondition::kUpperSpansWide},
      {"320, lower first equal to its bound",
       320,
       {81, 127},
       {80, 300},
       ShapeCondition::kLowerStartsLeft},
      {"320, lower span equal to its bound",
       320,
       {81, 127},
       {79, 239},
       ShapeCondition::kLowerSpansWide},
  };
  // Each failing case breaks one bound and keeps the other four conditions, so only the condition
  // meant can be reported. At width 320 the upper span 126 - 81 = 45 misses 45.71, while 127 - 81
  // = 46 clears it.
  for (const Case& c : cases) {
    const std::vector<uint8_t> edges = TwoRowMap(c.width, c.upper, c.lower);
    const ShapeEvidence evidence = ExamineFlameShapeBytes(edges.data(), c.width, 40);
    EXPECT_EQ(evidence.firstFailed, c.firstFailed) << c.name;
    EXPECT_EQ(evidence.Verdict(), c.firstFailed ? 0 : 1) << c.name;
    EXPECT_EQ(evidence.Verdict(), EarlyReturnFlameShape(edges, c.width, 40)) << c.name;
  }
}

TEST(ShapeEvidence, ReportsTheRowsColumnsValuesAndBounds) {
  const std::vector<uint8_t> edges = TwoRowMap(70, std::pair{18, 29}, std::pair{17, 53});
  const ShapeEvidence evidence = ExamineFlameShapeBytes(edges.data(), 70, 40);
  EXPECT_FALSE(evidence.tooShort);
  EXPECT_EQ(evidence.width, 70);
  EXPECT_EQ(evidence.height, 40);
  EXPECT_EQ(evidence.topSum, 0);
  EXPECT_EQ(evidence.bottomSum, 2);  // the lower row's two cells; rows 30..39
  EXPECT_EQ(evidence.upper, (EdgeRowScan{10, 18, 29}));
  EXPECT_EQ(evidence.lower, (EdgeRowScan{35, 17, 53}));
  struct Expected {
    ShapeCondition condition;
    double value, bound;
  };
  const Expected expected[] = {
      {ShapeCondition::kTopBelowBottom, 0, 2},
      {ShapeCondition::kUpperStartsRight, 18, 17.5},
      {ShapeCondition::kUpperSpansWide, 11, 70 * 0.14285714285714285},
      {ShapeCondition::kLowerStartsLeft, 17, 17.5},
      {ShapeCondition::kLowerSpansWide, 36, 35},
  };
  for (const Expected& e : expected) {
    const ShapeCheck& check = evidence.check(e.condition);
    EXPECT_EQ(check.value, e.value) << ShapeConditionName(e.condition);
    EXPECT_EQ(check.bound, e.bound) << ShapeConditionName(e.condition);
    EXPECT_TRUE(check.held) << ShapeConditionName(e.condition);
  }
  EXPECT_EQ(evidence.firstFailed, std::nullopt);
  EXPECT_EQ(evidence.Verdict(), 1);
}

TEST(ShapeEvidence, EvaluatesTheConditionsAfterTheFirstFailure) {
  // Edge cells in the top band make a fail; b to e still hold and say so.
  std::vector<uint8_t> edges = TwoRowMap(70, std::pair{18, 29}, std::pair{17, 53});
  // Ten cells of 255 sum to 2550, or 10 after the division, against 2 in the bottom band. Row 2 is
  // not a scanned row, so the columns found on rows 10 and 35 stay as they were.
  for (int32_t x = 0; x < 10; ++x) {
    edges[static_cast<std::size_t>(2) * 70 + x] = 255;
  }
  const ShapeEvidence evidence = ExamineFlameShapeBytes(edges.data(), 70, 40);
  EXPECT_EQ(evidence.topSum, 10);
  EXPECT_EQ(evidence.firstFailed, ShapeCondition::kTopBelowBottom);
  EXPECT_FALSE(evidence.check(ShapeCondition::kTopBelowBottom).held);
  EXPECT_EQ(evidence.check(ShapeCondition::kTopBelowBottom).value, 10.0);
  EXPECT_EQ(evidence.check(ShapeCondition::kTopBelowBottom).bound, 2.0);
  for (const ShapeCondition later :
       {ShapeCondition::kUpperStartsRight, ShapeCondition::kUpperSpansWide,
        ShapeCondition::kLowerStartsLeft, ShapeCondition::kLowerSpansWide}) {
    EXPECT_TRUE(evidence.check(later).held) << ShapeConditionName(later);
  }
  EXPECT_EQ(evidence.Verdict(), 0);
}

TEST(ShapeEvidence, ARowWithoutAnEdgeCellHasNoValuesAndFails) {
  struct Case {
    const char* name;
    std::vector<uint8_t> edges;
    ShapeCondition firstFailed;
  };
  std::vector<uint8_t> lastColumnOnly = TwoRowMap(70, std::nullopt, std::pair{17, 53});
  lastColumnOnly[static_cast<std::size_t>(10) * 70 + 69] = 255;  // the forward scan stops short
  const Case cases[] = {
      {"empty upper row", TwoRowMap(70, std::nullopt, std::pair{17, 53}),
       ShapeCondition::kUpperStartsRight},
      {"upper edge on the last column only", lastColumnOnly, ShapeCondition::kUpperStartsRight},
  };
  // In both maps the top sum 0 is still below the bottom sum 2, so the upper row is the first to
  // fail. Its columns must be empty optionals, since 0 would read as a real column, and last stays
  // empty even where column 69 is set.
  for (const Case& c : cases) {
    const ShapeEvidence evidence = ExamineFlameShapeBytes(c.edges.data(), 70, 40);
    EXPECT_EQ(evidence.upper.first, std::nullopt) << c.name;
    EXPECT_EQ(evidence.upper.last, std::nullopt) << c.name;
    for (const ShapeCondition upper :
         {ShapeCondition::kUpperStartsRight, ShapeCondition::kUpperSpansWide}) {
      EXPECT_EQ(evidence.check(upper).value, std::nullopt) << c.name;
      EXPECT_FALSE(evidence.check(upper).held) << c.name;
    }
    EXPECT_EQ(evidence.firstFailed, c.firstFailed) << c.name;
    EXPECT_TRUE(evidence.check(ShapeCondition::kLowerSpansWide).held) << c.name;
  }
}

TEST(ShapeEvidence, FewerThanFiveRowsAreTooShort) {
  for (int32_t height = 0; height < 5; ++height) {
    const std::vector<uint8_t> edges(static_cast<std::size_t>(10) * height, 255);
    const PixelGrid grid = GridFromBytes(edges, 10, height);
    for (const ShapeEvidence& evidence :
         {ExamineFlameShape(grid, 10, height), ExamineFlameShapeBytes(edges.data(), 10, height)}) {
      // A short map has no failed condition to name and yet gets verdict 0, so an empty
      // firstFailed alone does not mean that the shape passed.
      EXPECT_TRUE(evidence.tooShort) << height;
      EXPECT_EQ(evidence.firstFailed, std::nullopt) << height;
      EXPECT_EQ(evidence.Verdict(), 0) << height;
    }
  }
  // The 40-row map is passed with a height of 5, so its first five rows, all empty, stand as the
  // whole map. Only the height limit is at stake here, not the verdict.
  const std::vector<uint8_t> five = TwoRowMap(70, std::pair{18, 29}, std::pair{17, 53});
  EXPECT_FALSE(ExamineFlameShapeBytes(five.data(), 70, 5).tooShort);
}

}  // namespace
}  // namespace tarquel
