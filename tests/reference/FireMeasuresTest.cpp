/*
 * Pins down two measures taken on a PixelGrid: MeasureFireRows, which divides each row's sum by
 * 255 and adds up the quotients, and TestFlameShape, which answers 1 or 0 for an edge map. Grids
 * are built from lists of cells or from literal rows, then passed with a width and height that
 * need not match the grid. Tables of cases put values on either side of a limit, and SCOPED_TRACE
 * names the case that fails. The flame cases vary one passing flame by a few cells, so that a
 * single condition decides the answer.
 */
#include "reference/FireMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarquel::reference {
namespace {

// Used as cell values to force sums to wrap, and as size arguments to check clamping.
constexpr int32_t kMaxCell = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinCell = std::numeric_limits<int32_t>::min();

// Coordinates are column first, while grids are indexed row first. The default value makes {30,
// 25} a set cell; {30, 25, 254} is a near miss.
struct Cell {
  int32_t x;
  int32_t y;
  int32_t value = 255;
};

// A grid of 0 with the given cells set.
PixelGrid GridWithCells(int32_t width, int32_t height, const std::vector<Cell>& cells) {
  PixelGrid grid(width, height);
  grid.Fill(0);
  // Cells are written in list order, so a later one at the same place wins. The caller keeps them
  // inside the grid; nothing is clipped here.
  for (const Cell& cell : cells) {
    grid[cell.y][cell.x] = cell.value;
  }
  return grid;
}

// Rows of values, shorter rows padded with 0.
PixelGrid GridFromRows(const std::vector<std::vector<int32_t>>& rows) {
  // The longest row sets the width; no rows at all give a 0 x 0 grid.
  int32_t width = 0;
  for (const auto& row : rows) {
    width = std::max(width, static_cast<int32_t>(row.size()));
  }
  PixelGrid grid(width, static_cast<int32_t>(rows.size()));
  grid.Fill(0);
  for (int32_t y = 0; y < grid.height(); ++y) {
    // Stops at the row's own length, which leaves the padding: {{255, 255}, {-255}} becomes a 2 x
    // 2 grid with 0 in its last cell.
    for (int32_t x = 0; x < static_cast<int32_t>(rows[y].size()); ++x) {
      grid[y][x] = rows[y][x];
    }
  }
  return grid;
}

// The first list is taken by value, so shared lists such as kFlame are extended in a copy.
std::vector<Cell> Join(std::vector<Cell> cells, const std::vector<Cell>& more) {
  cells.insert(cells.end(), more.begin(), more.end());
  return cells;
}

TEST(MeasureFireRows, EmptyOrClearMasksMeasureZero) {
  struct Case {
    int32_t width;
    int32_t height;
  } const cases[] = {{0, 0}, {0, 5}, {5, 0}, {10, 10}, {1, 1}};
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    const PixelGrid mask = GridWithCells(row.width, row.height, {});
    EXPECT_EQ(MeasureFireRows(mask, row.width, row.height), 0);
  }
}

// The comparison with the threshold is strict: a measure of 90 does not exceed it, 91 does. Layout
// makes no difference here, because rows made only of 0 and 255 divide without remainder.
TEST(MeasureFireRows, CountsSetCellsWhereverTheyLie) {
  struct Case {
    const char* name;
    int32_t setCells;
    bool inOneRow;
    bool fireColor;
  } const cases[] = {
      {"90 in one row", 90, true, false},
      {"91 in one row", 91, true, true},
      {"90 spread over 90 rows", 90, false, false},
      {"91 spread over 91 rows", 91, false, true},
      {"1 cell", 1, true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<Cell> cells;
    for (int32_t i = 0; i < row.setCells; ++i) {
      // In one row, the cells run along row 1 of a 100 x 3 mask. Otherwise cell i has row i of a 3
      // x 100 mask to itself, its column cycling through 0 to 2.
      cells.push_back(row.inOneRow ? Cell{i, 1} : Cell{i % 3, i});
    }
    const PixelGrid mask =
        row.inOneRow ? GridWithCells(100, 3, cells) : GridWithCells(3, 100, cells);
    const int32_t measure = MeasureFireRows(mask, mask.width(), mask.height());
    EXPECT_EQ(measure, row.setCells);
    EXPECT_EQ(measure > kFirePixelThreshold, row.fireColor);
  }
}

// The division happens per row, before the rows are added. {255, 254} gives 509 / 255 = 1 and
// {255, 1} gives 256 / 255 = 1, so 2 in all, where dividing the whole sum of 765 would give 3.
TEST(MeasureFireRows, DropsEachRowsRemainder) {
  struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> rows;
    int32_t measure;
  } const cases[] = {
      {"200 and 100 in a row count 1", {{200, 100}}, 1},
      {"a single 254 counts 0", {{0, 254, 0}}, 0},
      {"two rows of 128 count 0", {{128}, {128}}, 0},
      {"two 128 in one row count 1", {{128, 128}}, 1},
      {"remainders are not carried to the next row", {{255, 254}, {255, 1}}, 2},
      {"a row of -255 counts -1", {{255, 255}, {-255}}, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const PixelGrid mask = GridFromRows(row.rows);
    EXPECT_EQ(MeasureFireRows(mask, mask.width(), mask.height()), row.measure);
  }
}

TEST(MeasureFireRows, WrapsLikeThirtyTwoBitSums) {
  // 2147483647 + 1 wraps to -2147483648, which divides to -8421504.
  const PixelGrid rowWrap = GridFromRows({{kMaxCell, 1}});
  EXPECT_EQ(MeasureFireRows(rowWrap, 2, 1), -8421504);
  // Twice 2147483647 plus 2 is 4294967296, exactly 2 to the power 32, so the row sum wraps to 0.
  const PixelGrid rowWrapToZero = GridFromRows({{kMaxCell, kMaxCell, 2}});
  EXPECT_EQ(MeasureFireRows(rowWrapToZero, 3, 1), 0);
  const PixelGrid mostNegative = GridFromRows({{kMinCell}});
  EXPECT_EQ(MeasureFireRows(mostNegative, 1, 1), -8421504);

  // 256 rows counting 8421504 each: the total 2155905024 wraps to -2139062272.
  PixelGrid totalWrap(1, 256);
  // The product is 2147483520, just under the int32_t maximum, so the row sums stay intact and
  // only the running total wraps.
  totalWrap.Fill(255 * 8421504);
  EXPECT_EQ(MeasureFireRows(totalWrap, 1, 256), -2139062272);
}

TEST(MeasureFireRows, LeavesMaskUnchangedAndRepeats) {
  // The three default cells have a row each and count 1 each. The 200 is alone in row 0 and counts
  // 0, which leaves 3.
  const PixelGrid mask = GridWithCells(20, 10, {{1, 1}, {5, 3}, {19, 9}, {0, 0, 200}});
  const PixelGrid before = mask;
  const int32_t first = MeasureFireRows(mask, 20, 10);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(MeasureFireRows(mask, 20, 10), first);
  EXPECT_EQ(mask, before);
}

TEST(MeasureFireRows, ClampsSizeToTheMask) {
  // Row y holds y + 1 set cells, from column 0.
  PixelGrid mask = GridWithCells(5, 4, {});
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x <= y; ++x) {
      mask[y][x] = 255;
    }
  }
  // The size keeps the top-left corner: 3 x 2 keeps rows of 1 and 2 set cells, so 3; 2 x 4 keeps
  // at most two per row, so 1 + 2 + 2 + 2 = 7. A negative size leaves nothing to count.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t measure;
  } const cases[] = {
      {5, 4, 10}, {100, 100, 10}, {kMaxCell, kMaxCell, 10}, {3, 2, 3}, {5, 1000, 10}, {2, 4, 7},
      {-1, 4, 0}, {5, -3, 0},     {kMinCell, kMinCell, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    EXPECT_EQ(MeasureFireRows(mask, row.width, row.height), row.measure);
  }
}

// The flame of a 100 x 100 edge map: q = 25, lower scanned row 95. Top sum 0 < bottom sum 2,
// upper row from 30 to 50, lower row from 10 to 70.
const std::vector<Cell> kFlameUpper = {{30, 25}, {50, 25}};
const std::vector<Cell> kFlameLower = {{10, 95}, {70, 95}};
// Variables at namespace scope are initialised in the order of their definitions, so both parts
// must be defined above this line.
const std::vector<Cell> kFlame = Join(kFlameUpper, kFlameLower);

struct ShapeCase {
  const char* name;
  std::vector<Cell> cells;
  int32_t expected;
};

// The plain flame passes every condition: the upper row starts at 30, right of 25, and spans 20,
// more than 100 / 7; the lower row starts at 10, left of 25, and spans 60, more than 50.
TEST(TestFlameShape, JudgesVariationsOfTheFlame) {
  std::vector<Cell> middleRows;
  // Rows 26, 33 and so on to 68 get 34 edges each. They lie between the upper scanned row 25 and
  // the first bottom band row 75, and would swamp a band sum that counted them.
  for (int32_t y = 26; y < 75; y += 7) {
    for (int32_t x = 0; x < 100; x += 3) {
      middleRows.push_back({x, y});
    }
  }
  // One edge in each of two top rows raises the top sum to 2, a tie with the bottom sum. The
  // comparison is strict, so a tie answers 0.
  const std::vector<Cell> twoInTop = {{40, 0}, {60, 10}};
  // Another tie at 2, which one more edge in row 75 breaks in favour of the bottom band and one in
  // row 74 does not.
  const std::vector<Cell> twoOnTopBandsLastRow = {{40, 24}, {41, 24}};

  // With 254 at column 30, the first upper edge is column 50 and the span is 0, so the flame
  // fails. The last column cannot start a span but can end one: 30 to 99 spans 69. In the last
  // case the top row sum wraps to -2147483648, which stays below the bottom sum of 2.
  const ShapeCase cases[] = {
      {"the flame", kFlame, 1},
      {"no edges at all", {}, 0},
      {"upper first column 25 is not right of a quarter", Join({{25, 25}, {50, 25}}, kFlameLower),
       0},
      {"lower span 50 is not more than half", Join(kFlameUpper, {{10, 95}, {60, 95}}), 0},
      {"lower first column 25 is not left of a quarter", Join(kFlameUpper, {{25, 95}, {90, 95}}),
       0},
      {"lower first column 24 is", Join(kFlameUpper, {{24, 95}, {90, 95}}), 1},
      {"upper row without edges", Join(kFlameLower, {{50, 80}}), 0},
      {"lower row without edges", Join(kFlameUpper, {{50, 90}, {60, 90}}), 0},
      {"lower row edge only in the last column, which the forward scan skips",
       Join(kFlameUpper, {{99, 95}}), 0},
      {"upper row whose only other edge is in the last column",
       Join({{30, 25}, {99, 25}}, kFlameLower), 1},
      {"lower row whose only other edge is in the last column",
       Join(kFlameUpper, {{10, 95}, {99, 95}}), 1},
      {"top sum equal to bottom sum", Join(kFlame, twoInTop), 0},
      {"top sum one less than bottom sum", Join(kFlame, {{40, 0}}), 1},
      {"middle rows count towards neither band", Join(kFlame, middleRows), 1},
      {"middle rows do not break a tie", Join(Join(kFlame, twoInTop), middleRows), 0},
      {"the upper scanned row is not in the top band", Join(kFlame, {{35, 25}, {40, 25}, {45, 25}}),
       1},
      {"row q - 1 is in the top band", Join(kFlame, twoOnTopBandsLastRow), 0},
      {"row 3q is in the bottom band", Join(Join(kFlame, twoOnTopBandsLastRow), {{40, 75}}), 1},
      {"row 3q - 1 is not", Join(Join(kFlame, twoOnTopBandsLastRow), {{40, 74}}), 0},
      {"254 is not an edge", Join({{30, 25, 254}, {50, 25}}, kFlameLower), 0},
      {"band rows count their sum over 255: 4 x 128 count 2",
       Join(kFlame, {{0, 0, 128}, {1, 0, 128}, {2, 0, 128}, {3, 0, 128}}), 0},
      {"band rows count their sum over 255: 2 x 128 count 1",
       Join(kFlame, {{0, 0, 128}, {1, 0, 128}}), 1},
      {"128 in separate rows counts nothing",
       Join(kFlame, {{0, 0, 128}, {0, 1, 128}, {0, 2, 128}, {0, 3, 128}}), 1},
      {"a top row sum that wraps goes negative", Join(kFlame, {{0, 0, kMaxCell}, {1, 0, 1}}), 1},
  };
  for (const ShapeCase& row : cases) {
    SCOPED_TRACE(row.name);
    const PixelGrid grid = GridWithCells(100, 100, row.cells);
    const PixelGrid before = grid;
    EXPECT_EQ(TestFlameShape(grid, 100, 100), row.expected);
    EXPECT_EQ(grid, before);
  }
}

// All limits are exclusive. At width 320 a seventh is about 45.7, so a span of 46 passes and 45
// fails. At width 70 it is exactly 10, so a span of 10 shows that equality fails.
TEST(TestFlameShape, ComparesColumnsWithFractionsOfTheWidth) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<Cell> cells;
    int32_t expected;
  } const cases[] = {
      // Width 70: a seventh is exactly 10, a quarter 17.5, a half 35.
      {"70: upper span 10 fails", 70, 100, {{20, 25}, {30, 25}, {5, 95}, {45, 95}}, 0},
      {"70: upper span 11 passes", 70, 100, {{20, 25}, {31, 25}, {5, 95}, {45, 95}}, 1},
      // Width 320, height 240: q = 60, lower scanned row 235.
      {"320: upper first 81 passes", 320, 240, {{81, 60}, {200, 60}, {20, 235}, {300, 235}}, 1},
      {"320: upper first 80 fails", 320, 240, {{80, 60}, {200, 60}, {20, 235}, {300, 235}}, 0},
      {"320: upper span 46 passes", 320, 240, {{100, 60}, {146, 60}, {20, 235}, {300, 235}}, 1},
      {"320: upper span 45 fails", 320, 240, {{100, 60}, {145, 60}, {20, 235}, {300, 235}}, 0},
      {"320: lower first 79 passes", 320, 240, {{100, 60}, {200, 60}, {79, 235}, {300, 235}}, 1},
      {"320: lower first 80 fails", 320, 240, {{100, 60}, {200, 60}, {80, 235}, {300, 235}}, 0},
      {"320: lower span 161 passes", 320, 240, {{100, 60}, {200, 60}, {20, 235}, {181, 235}}, 1},
      {"320: lower span 160 fails", 320, 240, {{100, 60}, {200, 60}, {20, 235}, {180, 235}}, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const PixelGrid grid = GridWithCells(row.width, row.height, row.cells);
    EXPECT_EQ(TestFlameShape(grid, row.width, row.height), row.expected);
  }
}

TEST(TestFlameShape, HeightSevenScansRowsOneAndTwo) {
  // q = 1: the top band is row 0, the bottom band rows 3 to 6; the lower scanned row, 2, is in
  // neither band.
  const std::vector<Cell> scannedRows = {{30, 1}, {50, 1}, {10, 2}, {70, 2}};
  // Both band sums start at 0 although all four edges are set. One edge in row 3 or 6 makes it 0
  // against 1, and a further edge in row 0 brings back the tie.
  const ShapeCase cases[] = {
      {"scanned rows alone: 0 is not less than 0", scannedRows, 0},
      {"one edge in row 3", Join(scannedRows, {{50, 3}}), 1},
      {"one edge in row 6", Join(scannedRows, {{50, 6}}), 1},
      {"one edge each in rows 0 and 3", Join(scannedRows, {{50, 0}, {50, 3}}), 0},
  };
  for (const ShapeCase& row : cases) {
    SCOPED_TRACE(row.name);
    const PixelGrid grid = GridWithCells(100, 7, row.cells);
    EXPECT_EQ(TestFlameShape(grid, 100, 7), row.expected);
  }
}

// The lower scanned row is the fifth from the bottom: 95 of 100, 235 of 240, 2 of 7. Four rows or
// fewer have no such row.
TEST(TestFlameShape, GridsUnderFiveRowsAnswerZero) {
  for (int32_t height = 0; height <= 4; ++height) {
    SCOPED_TRACE(testing::Message() << "height " << height);
    PixelGrid grid(100, height);
    grid.Fill(255);
    EXPECT_EQ(TestFlameShape(grid, 100, height), 0);
    // The height must be cut to the grid's own before rows are chosen, or row 25 would be looked
    // up in a grid of at most four rows.
    EXPECT_EQ(TestFlameShape(grid, 100, 100), 0);
  }
}

TEST(TestFlameShape, ClampsSizeToTheGrid) {
  const PixelGrid flame = GridWithCells(100, 100, kFlame);
  // The flame drawn into the top-left corner of a larger grid.
  const PixelGrid framedFlame = GridWithCells(120, 130, kFlame);
  // At 120 x 130 the scanned rows become 32 and 125, both blank, so the same cells answer 0. At
  // 100 x 100 they are 25 and 95 again.
  struct Case {
    const char* name;
    // A reference, so the grids are declared before the table and outlive it.
    const PixelGrid& grid;
    int32_t width;
    int32_t height;
    int32_t expected;
  } const cases[] = {
      {"exact", flame, 100, 100, 1},
      {"larger arguments", flame, 1000, 1000, 1},
      {"largest arguments", flame, kMaxCell, kMaxCell, 1},
      {"negative width", flame, -1, 100, 0},
      {"most negative height", flame, 100, kMinCell, 0},
      {"the corner of a larger grid", framedFlame, 100, 100, 1},
      {"the whole larger grid", framedFlame, 120, 130, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TestFlameShape(row.grid, row.width, row.height), row.expected);
  }
}

}  // namespace
}  // namespace tarquel::reference
