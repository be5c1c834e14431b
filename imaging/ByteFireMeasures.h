#pragma once
// The colour measure and the flame-shape test on byte grids: the fast path of MeasureFireRows
// and TestFlameShape for masks and edge maps held as one byte per cell, with the same answers
// on the same values.

#include <cstdint>

#include "imaging/Evidence.h"

namespace tarquel {

// The colour measure of a width x height byte mask (row-major): each row's sum divided by 255
// (truncating), added over the rows, with 32-bit signed sums that wrap as MeasureFireRows'
// do. For a 0/255 mask, the count of 255 cells. A negative size counts as 0.
int32_t MeasureFireMaskBytes(const uint8_t* mask, int32_t width, int32_t height);

// The flame-shape test of TestFlameShape on a width x height byte edge map (255 = edge): 1 or
// 0. Fewer than 5 rows: 0. A negative size counts as 0.
int32_t TestFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height);

// ExamineFlameShape on the byte edge map: the same evidence on the same values, of which
// TestFlameShapeBytes is the Verdict().
ShapeEvidence ExamineFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height);

// The number of cells of the width x height image that hold exactly 255.
int64_t CountSetBytes(const uint8_t* image, int32_t width, int32_t height);

}  // namespace tarquel
