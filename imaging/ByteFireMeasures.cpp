/*
 * Measures byte grids in two ways: through row sums, to which every byte value contributes, and
 * through CountRun, which counts only cells equal to the edge mark. The shape examination combines
 * band counts of the top and bottom rows with edge scans of two single rows and leaves the
 * decision to JudgeFlameShape, whose verdict is the 1-or-0 answer.
 */
#include "imaging/ByteFireMeasures.h"

#include <algorithm>
#include <cstddef>

#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

// The sum of a row's bytes modulo 2^32, which is what the grid's 32-bit sums of the same
// values come to.
TARQUEL_MULTIVERSION
uint32_t RowSum(const uint8_t* row, int32_t width) {
  uint32_t sum = 0;
  for (int32_t x = 0; x < width; ++x) {
    sum += row[x];
  }
  return sum;
}

int32_t RowCount(const uint8_t* row, int32_t width) {
  // The division truncates per row, so remainders never carry into the next row: with a divisor of
  // 255, rows summing to 765 and 254 give 3 and 0.
  return static_cast<int32_t>(RowSum(row, width)) / kCellsPerCount;
}

int32_t BandCount(const uint8_t* image, int32_t width, int32_t firstRow, int32_t endRow) {
  int32_t total = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    total = WrappingSum(total, RowCount(image + static_cast<std::size_t>(y) * width, width));
  }
  return total;
}

TARQUEL_MULTIVERSION
int64_t CountRun(const uint8_t* image, std::size_t count) {
  int64_t set = 0;
  for (std::size_t i = 0; i < count; ++i) {
    set += image[i] == kEdgeMark;
  }
  return set;
}

}  // namespace

int32_t MeasureFireMaskBytes(const uint8_t* mask, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return BandCount(mask, width, 0, height);
}

ShapeEvidence ExamineFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height) {
  // A negative width would become a huge offset once converted to size_t in row() below, so it is
  // raised to 0 first.
  width = std::max(width, int32_t{0});
  if (height < kFewestShapeRows) {
    return TooShortShapeEvidence(width, std::max(height, int32_t{0}));
  }
  const ShapeRows rows = ShapeRowsOf(height);
  const auto row = [&](int32_t y) { return edges + static_cast<std::size_t>(y) * width; };
  return JudgeFlameShape(width, height, BandCount(edges, width, 0, rows.topEnd),
                         BandCount(edges, width, rows.bottomBegin, height),
                         ScanEdgeRow(row(rows.upperRow), width, rows.upperRow),
                         ScanEdgeRow(row(rows.lowerRow), width, rows.lowerRow));
}

int32_t TestFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height) {
  return ExamineFlameShapeBytes(edges, width, height).Verdict();
}

int64_t CountSetBytes(const uint8_t* image, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return CountRun(image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

}  // namespace tarquel
