/*
 * Scans a byte grid once, row by row, and keeps the extremes of its non-zero cells.
 */
#include "engine/MaskBox.h"

#include <algorithm>
#include <cstddef>

namespace tarquel::engine {

std::optional<CellBox> BoxOfMarkedCells(const ByteImage& grid) {
  if (grid.width <= 0 || grid.height <= 0) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(grid.width);
  // Whole rows only: 10 bytes at width 4 and height 3 give 2 rows.
  const int32_t rows = static_cast<int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(grid.height), grid.bytes.size() / width));
  int32_t left = grid.width;
  int32_t right = -1;
  int32_t top = -1;
  int32_t bottom = -1;
  int64_t cells = 0;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = grid.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < grid.width; ++x) {
      if (row[x] != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        // Rows come in rising order, so the first marked one fixes top and the latest is bottom.
        top = top < 0 ? y : top;
        bottom = y;
        ++cells;
      }
    }
  }
  if (cells == 0) {
    return std::nullopt;
  }
  // Both edges are inclusive: columns 2 to 5 are 4 wide.
  return CellBox{left, top, right - left + 1, bottom - top + 1, cells};
}

}  // namespace tarquel::engine
