/*
 * Checks DilateGrid and ErodeGrid, which rework a PixelGrid in place over a given width and
 * height. Dilation sets an interior cell to 255 when its 3 x 3 neighbourhood holds a 255 and makes
 * the others 0; erosion clears an inner cell when a tested neighbour is 0. Hand-drawn pictures and
 * cell counts state some results directly, while ReferenceDilate and ReferenceErode work them out
 * for clamped sizes and random grids. In those comparisons the expected grid is copied before the
 * operator runs, and only the reference gets sizes already clamped, so the operator has to clamp
 * its own.
 */
#include "reference/Morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarquel::reference {
namespace {

constexpr int32_t kMaxCell = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinCell = std::numeric_limits<int32_t>::min();

// Grids drawn as text, one string per row: '.' 0, '#' 255, '+' 254, 'o' 128, '1' 1.
int32_t CellFromSymbol(char symbol) {
  switch (symbol) {
    case '.':
      return 0;
    case '#':
      return 255;
    case '+':
      return 254;
    case 'o':
      return 128;
    case '1':
      return 1;
    default:
      // ADD_FAILURE marks the test as failed but lets it run on, so a value is still needed; -1
      // belongs to none of the symbols.
      ADD_FAILURE() << "unknown picture symbol '" << symbol << "'";
      return -1;
  }
}

PixelGrid GridFromPicture(const std::vector<std::string>& rows) {
  const int32_t height = static_cast<int32_t>(rows.size());
  // The first row sets the width. An empty picture needs its own branch because front() must not
  // be called on an empty vector.
  const int32_t width = rows.empty() ? 0 : static_cast<int32_t>(rows.front().size());
  PixelGrid grid(width, height);
  for (int32_t y = 0; y < height; ++y) {
    // All rows have to be as long as the first one.
    EXPECT_EQ(static_cast<int32_t>(rows[y].size()), width) << "ragged picture row " << y;
    for (int32_t x = 0; x < width; ++x) {
      grid[y][x] = CellFromSymbol(rows[y][x]);
    }
  }
  return grid;
}

PixelGrid FilledGrid(int32_t width, int32_t height, int32_t value) {
  PixelGrid grid(width, height);
  grid.Fill(value);
  return grid;
}

// Sets the cells x0..x1, y0..y1 (inclusive) to value.
void PaintBlock(PixelGrid& grid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t value) {
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      grid[y][x] = value;
    }
  }
}

int32_t CountCells(const PixelGrid& grid, int32_t value) {
  // Treats the cells as one contiguous run of size() values, so the count ignores rows.
  return static_cast<int32_t>(std::count(grid.data(), grid.data() + grid.size(), value));
}

// Returns an AssertionResult instead of a bool so that EXPECT_TRUE prints the first differing
// cell, in row order.
testing::AssertionResult SameCells(const PixelGrid& actual, const PixelGrid& expected) {
  // Comparing sizes first means the loops below only index cells that both grids have.
  if (actual.width() != expected.width() || actual.height() != expected.height()) {
    return testing::AssertionFailure()
           << "size " << actual.width() << " x " << actual.height() << ", expected "
           << expected.width() << " x " << expected.height();
  }
  for (int32_t y = 0; y < actual.height(); ++y) {
    for (int32_t x = 0; x < actual.width(); ++x) {
      if (actual[y][x] != expected[y][x]) {
        return testing::AssertionFailure()
               << "first mismatch at (x " << x << ", y " << y << "): got " << actual[y][x]
               << ", expected " << expected[y][x];
      }
    }
  }
  return testing::AssertionSuccess();
}

// The operators written out as plainly as possible: element loops over a copy, results into a
// separate output, the output copied back. The fast versions must agree with these cell for
// cell. Width and height must already fit the grid.
void ReferenceDilate(PixelGrid& grid, int32_t width, int32_t height) {
  // With 1 in every place, all nine positions of the element take part.
  int32_t element[3][3];
  for (auto& elementRow : element) {
    std::fill(std::begin(elementRow), std::end(elementRow), 1);
  }
  // The region is packed with its own width as the stride, which may be less than the grid's.
  // Neither size may be negative, since the cast would turn it into a huge count.
  std::vector<int32_t> copy(static_cast<std::size_t>(width) * height);
  std::vector<int32_t> output(copy.size());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      copy[y * width + x] = grid[y][x];
    }
  }
  // Starting from 0 is what clears the frame and values such as 128 or 254: only cells set in the
  // loops below end up as 255.
  std::fill(output.begin(), output.end(), 0);
  // Staying one cell away from each edge keeps the neighbour indices inside the copy. With a width
  // or height of 2 or less nothing is scanned and the whole region becomes 0.
  for (int32_t y = 1; y <= height - 2; ++y) {
    for (int32_t x = 1; x <= width - 2; ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = 0; l < 3; ++l) {
          if (element[k][l] == -1) {
            continue;
          }
          // The row runs from y + 1 at k = 0 to y - 1 at k = 2, the column from x - 1 to x + 1.
          // Reading the copy, not the output, stops new cells from spreading further in the same
          // pass.
          if (copy[(y + 1 - k) * width + x + l - 1] == 255) {
            output[y * width + x] = 255;
            // Leaves only the loop over l. The remaining k can at most write 255 again, so the
            // result is the same.
            break;
          }
        }
      }
    }
  }
  // Writes back only the width x height corner; grid cells beyond it keep their values.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      grid[y][x] = output[y * width + x];
    }
  }
}

void ReferenceErode(PixelGrid& grid, int32_t width, int32_t height) {
  int32_t element[3][3];
  for (auto& elementRow : element) {
    std::fill(std::begin(elementRow), std::end(elementRow), 1);
  }
  std::vector<int32_t> copy(static_cast<std::size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      copy[y * width + x] = grid[y][x];
    }
  }
  // Unlike dilation, the output starts as the input, so the frame and every cell that is not
  // cleared keep their values.
  std::vector<int32_t> output = copy;
  // The unscanned frame is two cells wide here: a 5 x 5 grid has only (2, 2) scanned, and a side
  // of 4 or less leaves nothing.
  for (int32_t y = 2; y <= height - 3; ++y) {
    for (int32_t x = 2; x <= width - 3; ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = 0; l < 3; ++l) {
          // The second condition holds only for k = 2 and l = 0, which is the neighbour at (x - 1,
          // y - 1). The upper-left cell therefore never clears anything.
          if (element[k][l] == -1 || (1 - k < 0 && l - 1 < 0)) {
            continue;
          }
          // Only an exact 0 clears, so 1 and -1 count as set. The centre is tested too, where a 0
          // simply stays 0.
          if (copy[(y + 1 - k) * width + x + l - 1] == 0) {
            output[y * width + x] = 0;
            break;
          }
        }
      }
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      grid[y][x] = output[y * width + x];
    }
  }
}

struct PictureCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

// Grids of random small sizes and random cells, mostly 0 and 255 in a proportion that varies
// from grid to grid, the rest drawn from other values including the extremes.
class RandomGrids {
 public:
  // Both bounds of Uniform are inclusive, so grids without rows or columns turn up, as do ones too
  // thin to be scanned.
  PixelGrid Next() {
    const int32_t width = Uniform(0, 41);
    const int32_t height = Uniform(0, 12);
    const int32_t setPercent = Uniform(0, 100);
    // Capped so that the two shares never pass 100. With 60 and 30, draws 0 to 59 give 255, 60 to
    // 89 give 0, and 90 to 99 go to OtherValue.
    const int32_t zeroPercent = Uniform(0, 100 - setPercent);
    PixelGrid grid(width, height);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const int32_t draw = Uniform(0, 99);
      if (draw < setPercent) {
        grid.data()[i] = 255;
      } else if (draw < setPercent + zeroPercent) {
        grid.data()[i] = 0;
      } else {
        grid.data()[i] = OtherValue();
      }
    }
    return grid;
  }

  // Mostly the grid's own extent, sometimes less, more or negative.
  int32_t ExtentArgument(int32_t extent) {
    // Three of the six outcomes fall through to the default, so the grid's own extent is used
    // about half the time.
    switch (Uniform(0, 5)) {
      case 0:
        // A grid's extent is never negative, so the lower bound stays below the upper one, as the
        // distribution requires.
        return Uniform(-3, extent);
      case 1:
        return extent + Uniform(1, 5);
      case 2:
        return kMaxCell;
      default:
        return extent;
    }
  }

 private:
  int32_t OtherValue() {
    static constexpr int32_t kOthers[] = {1, 128, 254, 256, -1, -255, kMaxCell, kMinCell};
    // The upper bound is one past the last index on purpose: 0 to 7 pick a listed value, and 8
    // asks for a draw from -1000 to 1000.
    const int32_t pick = Uniform(0, static_cast<int32_t>(std::size(kOthers)));
    return pick < static_cast<int32_t>(std::size(kOthers)) ? kOthers[pick] : Uniform(-1000, 1000);
  }

  int32_t Uniform(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(engine_);
  }

  // The seed is fixed and each test makes its own RandomGrids, so a reported trial number leads to
  // the same grid when the test is rerun. Both random tests draw in the same order and so see the
  // same grids and sizes.
  std::mt19937 engine_{20240611u};
};

// Brings a size into the range the reference operators need: for an extent of 9, -4 becomes 0 and
// 1000 becomes 9.
int32_t ClampedExtent(int32_t argument, int32_t extent) {
  return std::clamp(argument, int32_t{0}, extent);
}

// The pixel at x 5, y 6 grows to columns 4 to 6 and rows 5 to 7, then to columns 3 to 7 and rows 4
// to 8, which makes 25 cells. It stays clear of the frame, so nothing is cut off.
TEST(Dilate, GrowsSinglePixelToBlock) {
  PixelGrid grid = FilledGrid(11, 12, 0);
  grid[6][5] = 255;

  DilateGrid(grid, 11, 12);
  PixelGrid once = FilledGrid(11, 12, 0);
  PaintBlock(once, 4, 5, 6, 7, 255);
  EXPECT_TRUE(SameCells(grid, once));

  DilateGrid(grid, 11, 12);
  PixelGrid twice = FilledGrid(11, 12, 0);
  PaintBlock(twice, 3, 4, 7, 8, 255);
  EXPECT_TRUE(SameCells(grid, twice));
  EXPECT_EQ(CountCells(grid, 255), 25);
}

// A frame cell can set others but is never set itself: (0, 5) sets (1, 4), (1, 5) and (1, 6) and
// becomes 0. The vertical line would run on to the right if cells just set were read again in the
// same pass.
TEST(Dilate, MatchesPictures) {
  const PictureCase cases[] = {
      {"all set: interior stays, frame cleared",
       {"#######", "#######", "#######", "#######", "#######", "#######"},
       {".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
      {"pixel on the frame at (0, 5) spreads inward and is cleared",
       {"........", "........", "........", "........", "........", "#.......", "........",
        "........"},
       {"........", "........", "........", "........", ".#......", ".#......", ".#......",
        "........"}},
      {"a line grows by one column only: no spreading from cells just set",
       {"...#.....", "...#.....", "...#.....", "...#.....", "...#.....", "...#.....", "...#....."},
       {".........", "..###....", "..###....", "..###....", "..###....", "..###....", "........."}},
      {"254 is background",
       {"+++++++", "+++++++", "+++++++", "+++#+++", "+++++++", "+++++++", "+++++++"},
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {"1 is background",
       {"1111111", "1111111", "1111111", "111#111", "1111111", "1111111", "1111111"},
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {"no 255 at all gives all 0",
       {"o+1o+", "+o1o.", "o1+o+", "1+o+1"},
       {".....", ".....", ".....", "....."}},
  };
  for (const PictureCase& row : cases) {
    SCOPED_TRACE(row.name);
    PixelGrid grid = GridFromPicture(row.input);
    DilateGrid(grid, grid.width(), grid.height());
    EXPECT_TRUE(SameCells(grid, GridFromPicture(row.expected)));
  }
}

// With both sides at least 3, (width - 2) * (height - 2) cells stay set, so 3 x 9 keeps 7. Thinner
// grids keep none.
TEST(Dilate, ClearsThinGridsAndKeepsOnlyTheInterior) {
  struct Case {
    int32_t width;
    int32_t height;
    int32_t setCellsAfter;
  } const cases[] = {
      {1, 1, 0}, {2, 2, 0}, {2, 9, 0}, {9, 2, 0}, {1, 9, 0}, {9, 1, 0}, {3, 3, 1}, {3, 9, 7},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    PixelGrid grid = FilledGrid(row.width, row.height, 255);
    DilateGrid(grid, row.width, row.height);
    EXPECT_EQ(CountCells(grid, 255), row.setCellsAfter);
    // Together with the count above, this shows that no third value is left behind.
    EXPECT_EQ(CountCells(grid, 0), row.width * row.height - row.setCellsAfter);
  }
}

TEST(Erode, LeavesAllSetGridUnchanged) {
  PixelGrid grid = FilledGrid(8, 7, 255);
  ErodeGrid(grid, 8, 7);
  EXPECT_TRUE(SameCells(grid, FilledGrid(8, 7, 255)));
}

TEST(Erode, ScansNothingWhenWidthOrHeightIsFourOrLess) {
  // A checkerboard of 0 and 255: every scanned 255 cell has a tested 0 neighbour.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t clearedCells;
  } const cases[] = {
      {4, 9, 0}, {9, 4, 0}, {4, 4, 0}, {2, 2, 0}, {1, 7, 0}, {5, 5, 1}, {5, 9, 3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    PixelGrid grid(row.width, row.height);
    for (int32_t y = 0; y < row.height; ++y) {
      for (int32_t x = 0; x < row.width; ++x) {
        // A 5 x 9 grid has column 2 scanned from row 2 to 6. Rows 2, 4 and 6 hold 255 there, which
        // gives the 3 cleared cells; 5 x 5 has only (2, 2).
        grid[y][x] = (x + y) % 2 == 0 ? 255 : 0;
      }
    }
    const PixelGrid input = grid;
    ErodeGrid(grid, row.width, row.height);
    EXPECT_EQ(CountCells(input, 255) - CountCells(grid, 255), row.clearedCells);
    if (row.clearedCells == 0) {
      EXPECT_TRUE(SameCells(grid, input));
    }
  }
}

// Puts a single 0 at each neighbour of the centre (3, 3) in turn, with everything else set, so the
// centre's fate depends on that one position.
TEST(Erode, NeverTestsUpperLeftNeighbour) {
  struct Case {
    const char* name;
    int32_t zeroX;
    int32_t zeroY;
    int32_t expectedCentre;
  } const cases[] = {
      {"upper-left", 2, 2, 255}, {"above", 3, 2, 0},       {"upper-right", 4, 2, 0},
      {"left", 2, 3, 0},         {"right", 4, 3, 0},       {"lower-left", 2, 4, 0},
      {"below", 3, 4, 0},        {"lower-right", 4, 4, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PixelGrid grid = FilledGrid(7, 7, 255);
    grid[row.zeroY][row.zeroX] = 0;
    ErodeGrid(grid, 7, 7);
    EXPECT_EQ(grid[3][3], row.expectedCentre);
  }
}

// In the picture of 128s the 0 at (3, 3) clears its neighbours except (4, 4), for which it is the
// upper-left cell. In the block pictures, set cells within two of an edge stay although they
// border on 0, because they are not scanned.
TEST(Erode, MatchesPictures) {
  const PictureCase cases[] = {
      {"block reaching into the top-left frame keeps its frame cells",
       {"#####....", "#####....", "#####....", "#####....", "#####....", ".........", ".........",
        ".........", "........."},
       {"#####....", "#####....", "####.....", "####.....", "##.......", ".........", ".........",
        ".........", "........."}},
      {"block reaching into the bottom-right frame keeps its frame cells",
       {".........", ".........", ".........", ".........", "....#####", "....#####", "....#####",
        "....#####", "....#####"},
       {".........", ".........", ".........", ".........", ".......##", ".....####", ".....####",
        "....#####", "....#####"}},
      {"no spreading from cells just cleared",
       {"#########", "#########", "#########", "######.##", "#########", "#########", "#########"},
       {"#########", "#########", "#####..##", "#####..##", "#####..##", "#########", "#########"}},
      {"128 is kept; a 0 clears every cell that tests it",
       {"ooooooo", "ooooooo", "ooooooo", "ooo.ooo", "ooooooo", "ooooooo", "ooooooo"},
       {"ooooooo", "ooooooo", "oo...oo", "oo...oo", "oo..ooo", "ooooooo", "ooooooo"}},
      {"1 and 254 are not background",
       {"ooooooo", "o+++++o", "o+111+o", "o+1#1+o", "o+111+o", "o+++++o", "ooooooo"},
       {"ooooooo", "o+++++o", "o+111+o", "o+1#1+o", "o+111+o", "o+++++o", "ooooooo"}},
  };
  for (const PictureCase& row : cases) {
    SCOPED_TRACE(row.name);
    PixelGrid grid = GridFromPicture(row.input);
    ErodeGrid(grid, grid.width(), grid.height());
    EXPECT_TRUE(SameCells(grid, GridFromPicture(row.expected)));
  }
}

struct SizeCase {
  const char* name;
  int32_t width;
  int32_t height;
};

// The names are relative to MixedGrid, which is 9 x 8; changing its size means changing these
// entries too.
constexpr SizeCase kSizeArguments[] = {
    {"exact", 9, 8},
    {"larger", 1000, 1000},
    {"largest", kMaxCell, kMaxCell},
    {"narrower and shorter", 6, 5},
    {"wider only", 50, 8},
    {"zero width", 0, 8},
    {"negative width", -4, 8},
    {"most negative height", 9, kMinCell},
};

// A fixture with some of everything: a set block reaching the frame, holes and other values.
PixelGrid MixedGrid() {
  return GridFromPicture({
      "####....#",
      "#####.o.#",
      "###.##..#",
      "##..#####",
      "#.1######",
      "..#####+.",
      "..###.##.",
      "#...##..#",
  });
}

// With 6 x 5 the frame that is cleared belongs to that corner, not to the grid. Columns 6 to 8 and
// rows 5 to 7 must stay as they were, which SameCells checks because it compares the whole grid.
TEST(Dilate, ClampsSizeToTheGrid) {
  for (const SizeCase& row : kSizeArguments) {
    SCOPED_TRACE(row.name);
    PixelGrid grid = MixedGrid();
    PixelGrid expected = grid;
    ReferenceDilate(expected, ClampedExtent(row.width, grid.width()),
                    ClampedExtent(row.height, grid.height()));
    DilateGrid(grid, row.width, row.height);
    EXPECT_TRUE(SameCells(grid, expected));
  }
}

// With 6 x 5 only (2, 2) and (3, 2) are scanned. The first is set and has a 0 to its right, so it
// is cleared; the second is 0 already.
TEST(Erode, ClampsSizeToTheGrid) {
  for (const SizeCase& row : kSizeArguments) {
    SCOPED_TRACE(row.name);
    PixelGrid grid = MixedGrid();
    PixelGrid expected = grid;
    ReferenceErode(expected, ClampedExtent(row.width, grid.width()),
                   ClampedExtent(row.height, grid.height()));
    ErodeGrid(grid, row.width, row.height);
    EXPECT_TRUE(SameCells(grid, expected));
  }
}

TEST(Dilate, MatchesReferenceOnRandomGrids) {
  RandomGrids grids;
  for (int trial = 0; trial < 2000; ++trial) {
    PixelGrid grid = grids.Next();
    // Width and height are drawn in separate statements to fix their order. As two arguments of
    // one call they could be drawn in either order, changing which sizes a trial gets.
    const int32_t width = grids.ExtentArgument(grid.width());
    const int32_t height = grids.ExtentArgument(grid.height());
    PixelGrid expected = grid;
    ReferenceDilate(expected, ClampedExtent(width, grid.width()),
                    ClampedExtent(height, grid.height()));
    DilateGrid(grid, width, height);
    // ASSERT ends the test at the first mismatch, so one fault does not print up to 2000 failures.
    ASSERT_TRUE(SameCells(grid, expected))
        << "trial " << trial << ", grid " << grid.width() << " x " << grid.height()
        << ", arguments " << width << " x " << height;
  }
}

// Heights run from 0 to 12, so many trials have four rows or fewer and must come back unchanged,
// while the others exercise the scan.
TEST(Erode, MatchesReferenceOnRandomGrids) {
  RandomGrids grids;
  for (int trial = 0; trial < 2000; ++trial) {
    PixelGrid grid = grids.Next();
    const int32_t width = grids.ExtentArgument(grid.width());
    const int32_t height = grids.ExtentArgument(grid.height());
    PixelGrid expected = grid;
    ReferenceErode(expected, ClampedExtent(width, grid.width()),
                   ClampedExtent(height, grid.height()));
    ErodeGrid(grid, width, height);
    ASSERT_TRUE(SameCells(grid, expected))
        << "trial " << trial << ", grid " << grid.width() << " x " << grid.height()
        << ", arguments " << width << " x " << height;
  }
}

}  // namespace
}  // namespace tarquel::reference
