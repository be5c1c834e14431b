#include "imaging/FireMeasures.h"

#include <algorithm>
#include <array>

namespace tarquel {
namespace {

constexpr int32_t kEdgeCell = 255;
constexpr int32_t kCellsPerCount = 255;
constexpr int32_t kFewestShapeRows = 5;
// The lower scanned row is the fifth from the bottom.
constexpr int32_t kLowerRowFromBottom = 5;

constexpr double kUpperFirstColumnRatio = 0.25;
constexpr double kUpperSpanRatio = 0.14285714285714285;
constexpr double kLowerFirstColumnRatio = 0.25;
constexpr double kLowerSpanRatio = 0.5;

int32_t ClampExtent(int32_t requested, int32_t available) {
  return std::clamp(requested, int32_t{0}, available);
}

// The sums are 32-bit signed values that wrap; adding in unsigned arithmetic and converting
// back gives that wrap without signed overflow.
int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Partial sums kept side by side; a fixed-size block is what the compiler vectorises at -O2,
// and wrapping addition gives the same total in any order.
constexpr int32_t kLanes = 8;

// The row's cells are added up before the division, so a remainder is dropped once per row,
// not once per cell.
int32_t RowCount(const int32_t* row, int32_t width) {
  std::array<uint32_t, kLanes> partialSums{};
  int32_t x = 0;
  for (; width - x >= kLanes; x += kLanes) {
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      // Unsigned lanes make overflow wrap, where signed addition would be undefined.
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
  // Dividing after the cast keeps negative sums negative. Cells 255, 255 and 100 sum to 610, which
  // counts as 2.
  return static_cast<int32_t>(rowSum) / kCellsPerCount;
}

int32_t BandCount(const PixelGrid& grid, int32_t width, int32_t firstRow, int32_t endRow) {
  int32_t total = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    total = WrappingSum(total, RowCount(grid[y], width));
  }
  return total;
}

struct EdgeColumns {
  bool found = false;
  int32_t first = 0;
  int32_t last = 0;
};

EdgeColumns FindEdgeColumns(const int32_t* row, int32_t width) {
  EdgeColumns columns;
  // Stopping one short of the last column is the rule of the test, not an off-by-one.
  for (int32_t x = 0; x < width - 1; ++x) {
    if (row[x] == kEdgeCell) {
      columns.found = true;
      columns.first = x;
      break;
    }
  }
  if (!columns.found) {
    return columns;
  }
  // Cannot run past `first`: that cell is an edge cell.
  for (int32_t x = width - 1; x >= 0; --x) {
    if (row[x] == kEdgeCell) {
      columns.last = x;
      break;
    }
  }
  return columns;
}

}  // namespace

int32_t MeasureFireRows(const PixelGrid& mask, int32_t width, int32_t height) {
  width = ClampExtent(width, mask.width());
  height = ClampExtent(height, mask.height());
  return BandCount(mask, width, 0, height);
}

int32_t TestFlameShape(const PixelGrid& grid, int32_t width, int32_t height) {
  width = ClampExtent(width, grid.width());
  height = ClampExtent(height, grid.height());
  if (height < kFewestShapeRows) {
    return 0;
  }
  const int32_t quarter = height / 4;
  const EdgeColumns upper = FindEdgeColumns(grid[quarter], width);
  const EdgeColumns lower = FindEdgeColumns(grid[height - kLowerRowFromBottom], width);
  // Rows quarter to 3 * quarter - 1 belong to neither band; the bottom band takes the rows
  // left over when the height is not a multiple of four.
  const int32_t topSum = BandCount(grid, width, 0, quarter);
  const int32_t bottomSum = BandCount(grid, width, 3 * quarter, height);

  const double widthAsReal = static_cast<double>(width);
  if (!(topSum < bottomSum)) {
    return 0;
  }
  // A row whose forward scan meets no edge cell has no edge columns and fails its tests.
  if (!upper.found || !(static_cast<double>(upper.first) > widthAsReal * kUpperFirstColumnRatio)) {
    return 0;
  }
  if (!(static_cast<double>(upper.last - upper.first) > widthAsReal * kUpperSpanRatio)) {
    return 0;
  }
  if (!lower.found || !(static_cast<double>(lower.first) < widthAsReal * kLowerFirstColumnRatio)) {
    return 0;
  }
  if (!(static_cast<double>(lower.last - lower.first) > widthAsReal * kLowerSpanRatio)) {
    return 0;
  }
  return 1;
}

}  // namespace tarquel
