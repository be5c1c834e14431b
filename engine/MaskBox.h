#pragma once
// Where a grid's marked cells lie: the box a detection answer gives for the final colour mask
// (Outcome::mask), so that a front end need not walk the mask itself.

#include <cstdint>
#include <optional>

#include "imaging/Grid.h"

namespace tarquel::engine {

// The smallest box of cells that holds every non-zero cell: columns x .. x + width - 1, rows
// y .. y + height - 1, in the grid's own cells (the picture's pixels, for the mask).
struct CellBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t cells = 0;  // the non-zero cells inside it, all of the grid's

  friend bool operator==(const CellBox&, const CellBox&) = default;
};

// The box of grid's non-zero cells, or nothing when it has none (or no cells at all). A grid
// whose bytes do not cover width x height is read only as far as its bytes go.
std::optional<CellBox> BoxOfMarkedCells(const ByteImage& grid);

}  // namespace tarquel::engine
