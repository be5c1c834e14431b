/*
 * Carries a picture through the recognition steps on 32-bit grids: channel grids, then the
 * fire-colour mask, and separately grey levels, then edges. Pixels are read through ForEachPixel,
 * while edge detection narrows its grid to bytes, runs the byte detector and widens the answer
 * back into the same grid.
 */
#include "reference/GridSteps.h"

#include <algorithm>
#include <cstddef>

#include "analysis/Steps.h"
#include "imaging/Rules.h"

namespace tarquel::reference {

void ReadChannelGrids(const Picture& picture, int32_t width, int32_t height, PixelGrid& red,
                      PixelGrid& green, PixelGrid& blue) {
  // Whatever the three grids held is replaced, and the pass uses the size of the new grid, where a
  // negative extent has become 0.
  red = AllocatePixelGrid(width, height);
  green = AllocatePixelGrid(width, height);
  blue = AllocatePixelGrid(width, height);
  ForEachPixel(picture, red.width(), red.height(), [&](int32_t x, int32_t y, Argb pixel) {
    red[y][x] = static_cast<int32_t>(RedOf(pixel));
    green[y][x] = static_cast<int32_t>(GreenOf(pixel));
    blue[y][x] = static_cast<int32_t>(BlueOf(pixel));
  });
}

void BuildFireColorMask(const PixelGrid& red, const PixelGrid& green, const PixelGrid& blue,
                        PixelGrid& mask, int32_t width, int32_t height) {
  // Only the rectangle common to all four grids is visited; mask cells beyond it keep their
  // values.
  width = std::min({width, red.width(), green.width(), blue.width(), mask.width()});
  height = std::min({height, red.height(), green.height(), blue.height(), mask.height()});
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* r = red[y];
    const int32_t* g = green[y];
    const int32_t* b = blue[y];
    int32_t* out = mask[y];
    for (int32_t x = 0; x < width; ++x) {
      out[x] = IsFireColor(static_cast<uint32_t>(r[x]), static_cast<uint32_t>(g[x]),
                           static_cast<uint32_t>(b[x]))
                   ? kMaskMark
                   : 0;
    }
  }
}

void ToGrayGrid(const Picture& picture, int32_t width, int32_t height, PixelGrid& grid) {
  width = std::min(width, grid.width());
  height = std::min(height, grid.height());
  ForEachPixel(picture, width, height, [&](int32_t x, int32_t y, Argb pixel) {
    grid[y][x] = GreyLevel(static_cast<int32_t>(RedOf(pixel)), static_cast<int32_t>(GreenOf(pixel)),
                           static_cast<int32_t>(BlueOf(pixel)));
  });
}

void DetectEdges(PixelGrid& grid, int32_t width, int32_t height, AnalysisWorkspace& workspace) {
  width = std::clamp(width, int32_t{0}, grid.width());
  height = std::clamp(height, int32_t{0}, grid.height());
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Both planes come from the workspace, so this call overwrites what its plane and edges buffers
  // held.
  uint8_t* const grey = workspace.plane.Reserve<uint8_t>(count);
  uint8_t* const edges = workspace.edges.Reserve<uint8_t>(count);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* row = grid[y];
    // Byte rows are packed at the clamped width, not the grid's: with width 6 on a grid 10 wide,
    // row 2 starts at byte 12.
    uint8_t* out = grey + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      // Keeps the low eight bits without saturating: 256 becomes 0 and -1 becomes 255.
      out[x] = static_cast<uint8_t>(row[x] & 0xFF);
    }
  }
  DetectEdgePlane(grey, width, height, edges, workspace.edge);
  for (int32_t y = 0; y < height; ++y) {
    int32_t* row = grid[y];
    const uint8_t* in = edges + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      row[x] = in[x];
    }
  }
}

PixelGrid WidenToGrid(const uint8_t* plane, int32_t width, int32_t height) {
  PixelGrid grid = AllocatePixelGrid(width, height);
  int32_t* cells = grid.data();
  // One flat loop suffices because plane and grid share the same row length without gaps.
  for (std::size_t i = 0; i < grid.size(); ++i) {
    cells[i] = plane[i];
  }
  return grid;
}

}  // namespace tarquel::reference
