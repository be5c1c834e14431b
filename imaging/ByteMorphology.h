#pragma once
// Dilation and erosion of a byte mask, in place, with the 3 x 3 structuring element, on masks
// held as one byte per cell. The two are deliberately not mirror images: they differ in the
// frame they leave alone, in the neighbours they test and in what the unscanned frame holds
// afterwards.

#include <cstdint>

namespace tarquel {

// Dilation of the width x height mask (row-major). An interior cell (1 <= x <= width - 2,
// 1 <= y <= height - 2) becomes 255 when any cell of its 3 x 3 window holds exactly 255, else
// 0; the one-cell frame becomes 0. Tests read the mask as it was when the call began. Keeps
// two rows aside instead of a copy of the mask. A negative size counts as 0.
void DilateMaskBytes(uint8_t* mask, int32_t width, int32_t height);

// The same dilation, and the number of 255 cells it leaves: each row is counted as soon as it
// is written, while it is still in the cache.
int64_t DilateMaskBytesCounted(uint8_t* mask, int32_t width, int32_t height);

// Erosion of the width x height mask. A cell with 2 <= x <= width - 3, 2 <= y <= height - 3
// becomes 0 when any of its eight tested cells holds exactly 0 (never the upper-left
// diagonal neighbour), else keeps its value; the two outermost rows and columns keep theirs.
// Keeps two rows aside. A negative size counts as 0.
void ErodeMaskBytes(uint8_t* mask, int32_t width, int32_t height);

// The same erosion, and the colour measure of the mask it leaves (MeasureFireMaskBytes): each
// row is summed as soon as it is final, while it is still in the cache, instead of in a pass of
// its own over the whole mask. A negative size counts as 0 and measures 0.
int32_t ErodeMaskBytesMeasured(uint8_t* mask, int32_t width, int32_t height);

}  // namespace tarquel
