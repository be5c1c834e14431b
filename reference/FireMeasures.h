#pragma once
// The two measures that turn grids into verdicts, plain on PixelGrids: the reference of the
// byte measures (imaging/ByteFireMeasures.h).

#include <cstdint>

#include "imaging/Evidence.h"
#include "imaging/Rules.h"
#include "reference/PixelGrid.h"

namespace tarquel::reference {

// The colour measure of a mask: for every row, the sum of its cells divided by 255
// (truncating), added over the rows. For a 0/255 mask this is the count of 255 cells; other
// values count only through their row's sum. The sums are 32-bit signed and wrap on
// overflow. Width and height are clamped to the grid's own size.
int32_t MeasureFireRows(const PixelGrid& mask, int32_t width, int32_t height);

// The flame-shape test on a 0/255 edge map: 1 when the top quarter holds fewer edge pixels
// than the bottom band, row height / 4 starts right of a quarter of the width and spans more
// than a seventh of it, and row height - 5 starts left of a quarter and spans more than half;
// else 0. The forward scan of a row stops before its last column, and a row on which it finds
// no edge pixel fails. Width and height are clamped to the grid's size; fewer than 5 rows: 0.
int32_t TestFlameShape(const PixelGrid& grid, int32_t width, int32_t height);

// The same test with everything it saw: the band sums, the two scanned rows' edge columns and
// every condition's value, bound and answer (imaging/Evidence.h). All five conditions are
// evaluated; TestFlameShape is this evidence's Verdict().
ShapeEvidence ExamineFlameShape(const PixelGrid& grid, int32_t width, int32_t height);

}  // namespace tarquel::reference
