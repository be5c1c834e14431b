/*
 * Reduces a grid to a fire-coloured pixel count and to a flame-shape verdict. Both measures clamp
 * the requested size to the grid and add up rows through the same band count; the shape test also
 * scans two single rows and hands everything to JudgeFlameShape.
 */
#include "reference/FireMeasures.h"

#include <algorithm>
#include <array>

namespace tarquel::reference {
namespace {

// A negative request becomes 0, so the loops simply do not run.
int32_t ClampExtent(int32_t requested, int32_t available) {
  return std::clamp(requested, int32_t{0}, available);
}

// Partial sums kept side by side; a fixed-size block is what the compiler vectorises at -O2,
// and wrapping addition gives the same total in any order.
constexpr int32_t kLanes = 8;

// The row's cells are added up before the division (kCellsPerCount).
int32_t RowCount(const int32_t* row, int32_t width) {
  std::array<uint32_t, kLanes> partialSums{};
  int32_t x = 0;
  for (; width - x >= kLanes; x += kLanes) {
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      partialSums[lane] += static_cast<uint32_t>(row[x + lane]);
    }
  }
  uint32_t rowSum = 0;
  for (; x < width; ++x) {
    rowSum += static_cast<uint32_t>(row[x]);
  }
  for (const uint32_t partialSum : partialSums) {
    rowSum += partialSum;
  }
  return static_cast<int32_t>(rowSum) / kCellsPerCount;
}

int32_t BandCount(const PixelGrid& grid, int32_t width, int32_t firstRow, int32_t endRow) {
  int32_t total = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    total = WrappingSum(total, RowCount(grid[y], width));
  }
  return total;
}

}  // namespace

int32_t MeasureFireRows(const PixelGrid& mask, int32_t width, int32_t height) {
  width = ClampExtent(width, mask.width());
  height = ClampExtent(height, mask.height());
  return BandCount(mask, width, 0, height);
}

ShapeEvidence ExamineFlameShape(const PixelGrid& grid, int32_t width, int32_t height) {
  width = ClampExtent(width, grid.width());
  height = ClampExtent(height, grid.height());
  // Must precede the row lookups: the lower row, height - 5, would be negative for a shorter grid.
  if (height < kFewestShapeRows) {
    return TooShortShapeEvidence(width, height);
  }
  const ShapeRows rows = ShapeRowsOf(height);
  return JudgeFlameShape(width, height, BandCount(grid, width, 0, rows.topEnd),
                         BandCount(grid, width, rows.bottomBegin, height),
                         ScanEdgeRow(grid[rows.upperRow], width, rows.upperRow),
                         ScanEdgeRow(grid[rows.lowerRow], width, rows.lowerRow));
}

int32_t TestFlameShape(const PixelGrid& grid, int32_t width, int32_t height) {
  return ExamineFlameShape(grid, width, height).Verdict();
}

}  // namespace tarquel::reference
