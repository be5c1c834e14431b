/*
 * Checks a row-major pixel grid: filling, row access, comparison and independent copies, and that
 * a side of zero or less gives an empty grid.
 */
#include "reference/PixelGrid.h"

#include <gtest/gtest.h>

namespace tarquel::reference {
namespace {

TEST(PixelGrid, CarriesItsSizeAndRows) {
  PixelGrid grid(3, 2);
  ASSERT_EQ(grid.width(), 3);
  ASSERT_EQ(grid.height(), 2);
  grid.Fill(7);
  grid[1][2] = 9;
  // Row 1, column 2 of a grid 3 wide: 1 * 3 + 2 = 5.
  EXPECT_EQ(grid.data()[5], 9);
  EXPECT_EQ(grid[0][0], 7);
  PixelGrid copy = grid;
  EXPECT_EQ(copy, grid);
  copy[0][1] = 1;
  EXPECT_NE(copy, grid);
}

TEST(PixelGrid, NegativeOrZeroSizeIsEmpty) {
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 3}, {3, -7}}) {
    PixelGrid grid(w, h);
    EXPECT_EQ(grid.size(), 0u) << w << " x " << h;
    EXPECT_GE(grid.width(), 0);
    EXPECT_GE(grid.height(), 0);
  }
}

}  // namespace
}  // namespace tarquel::reference
