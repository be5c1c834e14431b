#include "session/Recognition.h"

#include <algorithm>
#include <memory>

#include "imaging/CompactEdgeDetector.h"
#include "imaging/CompactFireMask.h"
#include "imaging/CompactFireMeasures.h"
#include "imaging/CompactGrey.h"
#include "imaging/CompactMorphology.h"
#include "imaging/CompactWorkspace.h"
#include "imaging/EdgeDetector.h"
#include "imaging/FireMeasures.h"
#include "imaging/Morphology.h"

namespace tarquel {

void ReadChannelGrids(const Picture& picture, int32_t width, int32_t height, PixelGrid& red,
                      PixelGrid& green, PixelGrid& blue) {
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
  width = std::min({width, red.width(), green.width(), blue.width(), mask.width()});
  height = std::min({height, red.height(), green.height(), blue.height(), mask.height()});
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* r = red[y];
    const int32_t* g = green[y];
    const int32_t* b = blue[y];
    int32_t* out = mask[y];
    for (int32_t x = 0; x < width; ++x) {
      out[x] = IsFireColour(r[x], g[x], b[x]) ? 255 : 0;
    }
  }
}

void ToGrayGrid(const Picture& picture, int32_t width, int32_t height, PixelGrid& grid) {
  width = std::min(width, grid.width());
  height = std::min(height, grid.height());
  ForEachPixel(picture, width, height, [&](int32_t x, int32_t y, Argb pixel) {
    // Red weighs 0.11 and blue 0.3, summed left to right in doubles and truncated: some
    // neutral greys come out one level lower than their channels.
    double grey = RedOf(pixel) * 0.11;
    grey += GreenOf(pixel) * 0.59;
    grey += BlueOf(pixel) * 0.3;
    grid[y][x] = static_cast<int32_t>(grey);
  });
}

void DetectEdges(PixelGrid& grid, int32_t width, int32_t height) {
  width = std::clamp(width, int32_t{0}, grid.width());
  height = std::clamp(height, int32_t{0}, grid.height());
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  CompactWorkspace& workspace = ThisThreadWorkspace();
  uint8_t* const grey = workspace.plane.Reserve<uint8_t>(count);
  uint8_t* const edges = workspace.edges.Reserve<uint8_t>(count);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* row = grid[y];
    uint8_t* out = grey + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      out[x] = static_cast<uint8_t>(row[x] & 0xFF);
    }
  }
  // The compact detector gives CannyDetect's bits in 3 instead of 13 bytes per pixel of
  // working memory, several times faster; CannyDetect stays its reference in the tests.
  CannyDetectCompact(grey, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                     edges);
  for (int32_t y = 0; y < height; ++y) {
    int32_t* row = grid[y];
    const uint8_t* in = edges + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      row[x] = in[x];
    }
  }
}

bool PassCoversPicture(const Picture& picture, int32_t width, int32_t height) {
  return width == picture.width() && height == picture.height() &&
         (picture.pixels() != nullptr || static_cast<std::size_t>(width) * height == 0);
}

namespace {

// Copies a 0/255 grid into a byte image and counts its 255 cells.
int64_t CopyToBytes(const PixelGrid& grid, ByteImage* out) {
  int64_t set = 0;
  if (out != nullptr) {
    *out = ByteImage(grid.width(), grid.height());
  }
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const int32_t cell = grid.data()[i];
    set += cell == 255;
    if (out != nullptr) {
      out->bytes[i] = static_cast<uint8_t>(cell);
    }
  }
  return set;
}

// The plane a half writes its result into: kept, sized to the pass, when the caller keeps the
// result, else the workspace buffer scratch.
uint8_t* ResultPlane(ReusableBuffer& scratch, bool keep, ByteImage& kept, int32_t width,
                     int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (!keep) {
    return scratch.Reserve<uint8_t>(count);
  }
  kept.width = width;
  kept.height = height;
  kept.bytes.resize(count);
  return kept.data();
}

// The compact path: when the pass covers exactly the picture, every read succeeds, so the
// pixels can be taken straight from the picture's rows, and every grid of the halves can be a
// byte per cell (their values are 0..255). It gives the plain path's results bit for bit, in
// the thread's workspace (at most 5 bytes per pixel, kept for the next picture) instead of 16
// to 29 fresh bytes per pixel.
int32_t RunCompactShapeHalf(const Picture& picture, int32_t width, int32_t height,
                            ByteImage* edgeMap, int64_t* edgePixels) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  CompactWorkspace& workspace = ThisThreadWorkspace();
  ByteImage kept;
  uint8_t* const edges = ResultPlane(workspace.edges, edgeMap != nullptr, kept, width, height);
  uint8_t* const grey = workspace.plane.Reserve<uint8_t>(count);
  ConvertArgbToGrey(picture.pixels(), width, height, grey);
  CannyDetectCompact(grey, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                     edges);
  const int32_t shape = TestFlameShapeBytes(edges, width, height) != 0 ? 1 : 0;
  if (edgePixels != nullptr) {
    *edgePixels = CountSetBytes(edges, width, height);
  }
  if (edgeMap != nullptr) {
    *edgeMap = std::move(kept);
  }
  return shape;
}

int32_t RunCompactColorHalf(const Picture& picture, int32_t width, int32_t height, int32_t* measure,
                            ByteImage* finalMask) {
  ByteImage kept;
  // The shape half is done with the grey plane, so the mask takes its buffer.
  uint8_t* const mask =
      ResultPlane(ThisThreadWorkspace().plane, finalMask != nullptr, kept, width, height);
  ConvertArgbToFireMask(picture.pixels(), width, height, mask);
  DilateMaskBytes(mask, width, height);
  DilateMaskBytes(mask, width, height);
  ErodeMaskBytes(mask, width, height);
  const int32_t value = MeasureFireMaskBytes(mask, width, height);
  if (measure != nullptr) {
    *measure = value;
  }
  if (finalMask != nullptr) {
    *finalMask = std::move(kept);
  }
  return value > kFirePixelThreshold ? 1 : 0;
}

}  // namespace

int32_t RunShapeHalf(const Picture& picture, int32_t width, int32_t height, ByteImage* edgeMap,
                     int64_t* edgePixels) {
  if (PassCoversPicture(picture, width, height)) {
    return RunCompactShapeHalf(picture, width, height, edgeMap, edgePixels);
  }
  PixelGrid grid = AllocatePixelGrid(width, height);
  ToGrayGrid(picture, width, height, grid);
  DetectEdges(grid, width, height);
  const int32_t shape = TestFlameShape(grid, width, height) != 0 ? 1 : 0;
  if (edgeMap != nullptr || edgePixels != nullptr) {
    const int64_t count = CopyToBytes(grid, edgeMap);
    if (edgePixels != nullptr) {
      *edgePixels = count;
    }
  }
  return shape;
}

int32_t RunColorHalf(const Picture& picture, int32_t width, int32_t height, int32_t* measure,
                     ByteImage* finalMask) {
  if (PassCoversPicture(picture, width, height)) {
    return RunCompactColorHalf(picture, width, height, measure, finalMask);
  }
  PixelGrid mask;
  {
    PixelGrid red, green, blue;
    ReadChannelGrids(picture, width, height, red, green, blue);
    mask = AllocatePixelGrid(width, height);
    BuildFireColorMask(red, green, blue, mask, width, height);
  }
  DilateGrid(mask, width, height);
  DilateGrid(mask, width, height);
  ErodeGrid(mask, width, height);
  const int32_t value = MeasureFireRows(mask, width, height);
  if (measure != nullptr) {
    *measure = value;
  }
  if (finalMask != nullptr) {
    CopyToBytes(mask, finalMask);
  }
  return value > kFirePixelThreshold ? 1 : 0;
}

FireAnalysis AnalyseFire(const Picture& picture, ByteImage* mask, ByteImage* edges) {
  FireAnalysis result;
  result.width = picture.width();
  result.height = picture.height();
  result.shape = RunShapeHalf(picture, result.width, result.height, edges, &result.edgePixels);
  result.color = RunColorHalf(picture, result.width, result.height, &result.colorMeasure, mask);
  result.fire = result.shape != 0 && result.color != 0 ? 1 : 0;
  return result;
}

}  // namespace tarquel
