#pragma once
// The plain dilation and erosion on PixelGrids, the reference of the byte operators
// (imaging/ByteMorphology.h): binary dilation and erosion of a 0/255 mask, in place, with the
// 3 x 3 structuring element.
// The two are deliberately not mirror images: they differ in the frame they leave alone, in
// the neighbours they test and in what the unscanned frame holds afterwards.

#include <cstdint>

#include "reference/PixelGrid.h"

namespace tarquel::reference {

// Dilation. An interior cell (1 <= x <= width - 2, 1 <= y <= height - 2) becomes 255 when any
// of the nine cells of its 3 x 3 window holds exactly 255 in the input, and 0 otherwise; the
// one-cell frame becomes 0 whatever it held. Writes only 0 and 255. Every test reads the grid
// as it was when the call began. Width and height are clamped to the grid's own size. Throws
// std::bad_alloc, leaving the grid as it was, when its working buffers cannot be obtained.
void DilateGrid(PixelGrid& grid, int32_t width, int32_t height);

// Erosion. A cell of the scanned area (2 <= x <= width - 3, 2 <= y <= height - 3) becomes 0
// when any of eight tested cells holds exactly 0, and otherwise keeps its input value; the
// upper-left diagonal neighbour (x - 1, y - 1) is never tested. The two outermost rows and
// columns on every side keep their input values. Size and buffer rules as for DilateGrid.
void ErodeGrid(PixelGrid& grid, int32_t width, int32_t height);

}  // namespace tarquel::reference
