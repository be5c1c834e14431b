#pragma once
// The colour measure and the flame-shape test on byte grids, for masks and edge maps held as
// one byte per cell.

#include <cstddef>
#include <cstdint>

#include "imaging/Evidence.h"

namespace tarquel {

// The colour measure of a width x height byte mask (row-major): each row's sum divided by 255
// (truncating, kCellsPerCount), added over the rows, in 32-bit signed sums that wrap
// (WrappingSum, imaging/Rules.h). For a 0/255 mask, the count of 255 cells. A negative size
// counts as 0.
int32_t MeasureFireMaskBytes(const uint8_t* mask, int32_t width, int32_t height);

// One row's share of that measure: the sum of its width bytes, taken modulo 2^32 as a signed
// 32-bit value, divided by 255 (truncating). MeasureFireMaskBytes is the WrappingSum of these
// over the rows, top to bottom.
int32_t FireMaskRowCount(const uint8_t* row, int32_t width);

// The flame-shape test on a width x height byte edge map (255 = edge): 1 when the top quarter
// holds fewer edge pixels than the bottom band, row height / 4 starts right of a quarter of the
// width and spans more than a seventh of it, and row height - 5 starts left of a quarter and
// spans more than half (JudgeFlameShape, ScanEdgeRow and ShapeRowsOf, imaging/Rules.h; a band's
// edge pixels are counted as the colour measure counts its cells); else 0. The forward scan of a
// row stops before its last column, and a row on which it finds no edge pixel fails. Fewer than 5
// rows: 0. A negative size counts as 0.
int32_t TestFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height);

// The same test with everything it saw: the band sums, the two scanned rows' edge columns and
// every condition's value, bound and answer (imaging/Evidence.h), all five evaluated; of which
// TestFlameShapeBytes is the Verdict().
ShapeEvidence ExamineFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height);

// The sum of count bytes, without wrapping (a 64-bit sum cannot wrap for any buffer that fits
// in memory). On a 0/255 plane, 255 times the number of set cells.
uint64_t SumOfBytes(const uint8_t* bytes, std::size_t count);

// The number of cells of the width x height image that hold exactly 255.
int64_t CountSetBytes(const uint8_t* image, int32_t width, int32_t height);

}  // namespace tarquel
