/*
 * Judges whether the edges in a byte map are spread like a flame, and counts marked cells by row
 * sums or by exact comparison. The shape test compares the edge counts of a top and a bottom band,
 * then checks where the edges begin and how far they reach in one upper and one lower row; the
 * first failed check gives 0.
 */
#include "imaging/CompactFireMeasures.h"

#include <algorithm>
#include <cstddef>

#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

constexpr uint8_t kEdgeCell = 255;
constexpr int32_t kCellsPerCount = 255;
constexpr int32_t kFewestShapeRows = 5;
constexpr int32_t kLowerRowFromBottom = 5;

// Fractions of the width, compared strictly: at width 100 the upper row needs its first edge at
// column 26 or later and a span of at least 15, the lower row its first edge at column 24 or
// earlier and a span of at least 51.
constexpr double kUpperFirstColumnRatio = 0.25;
constexpr double kUpperSpanRatio = 0.14285714285714285;
constexpr double kLowerFirstColumnRatio = 0.25;
constexpr double kLowerSpanRatio = 0.5;

int32_t WrappingSum(int32_t a, int32_t b) {
  // Unsigned addition wraps by definition, where signed overflow would be undefined: 2147483647 +
  // 1 gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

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
  return static_cast<int32_t>(RowSum(row, width)) / kCellsPerCount;
}

int32_t BandCount(const uint8_t* image, int32_t width, int32_t firstRow, int32_t endRow) {
  int32_t total = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    total = WrappingSum(total, RowCount(image + static_cast<std::size_t>(y) * width, width));
  }
  return total;
}

struct EdgeColumns {
  bool found = false;
  int32_t first = 0;
  int32_t last = 0;
};

EdgeColumns FindEdgeColumns(const uint8_t* row, int32_t width) {
  EdgeColumns columns;
  // The forward scan stops one short of the last column, as the test defines it.
  const uint8_t* end = row + std::max(width - 1, 0);
  const uint8_t* first = std::find(row, end, kEdgeCell);
  if (first == end) {
    return columns;
  }
  columns.found = true;
  columns.first = static_cast<int32_t>(first - row);
  // Includes the last column, so edges at 2 and 7 in a row of 8 give last = 7, while an edge at 7
  // alone has already returned as not found.
  for (int32_t x = width - 1; x >= 0; --x) {
    if (row[x] == kEdgeCell) {
      columns.last = x;
      break;
    }
  }
  return columns;
}

TARQUEL_MULTIVERSION
int64_t CountRun(const uint8_t* image, std::size_t count) {
  int64_t set = 0;
  for (std::size_t i = 0; i < count; ++i) {
    set += image[i] == kEdgeCell;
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

int32_t TestFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height) {
  width = std::max(width, int32_t{0});
  // Five rows keep height - kLowerRowFromBottom from going negative and quarter at 1 or more.
  if (height < kFewestShapeRows) {
    return 0;
  }
  const int32_t quarter = height / 4;
  const auto row = [&](int32_t y) { return edges + static_cast<std::size_t>(y) * width; };
  const EdgeColumns upper = FindEdgeColumns(row(quarter), width);
  const EdgeColumns lower = FindEdgeColumns(row(height - kLowerRowFromBottom), width);
  const int32_t topSum = BandCount(edges, width, 0, quarter);
  // The bottom band also takes the rows left over by the division: height 10 sets rows 0 and 1
  // against rows 6 to 9.
  const int32_t bottomSum = BandCount(edges, width, 3 * quarter, height);

  const double widthAsReal = static_cast<double>(width);
  // Equal counts fail, so an all-zero map or one of width 0 ends here.
  if (!(topSum < bottomSum)) {
    return 0;
  }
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

int64_t CountSetBytes(const uint8_t* image, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return CountRun(image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

}  // namespace tarquel
