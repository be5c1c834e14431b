#pragma once
// The one readable reference of the whole recognition: the plain PixelGrid path, a step at a
// time, with the plain operators of reference/ (channel grids, mask, two dilations, one
// erosion, measure; grey grid, CannyDetect, shape test). Linked only by the tests, the fuzzers
// and the benchmarks, which hold the byte path of analysis/ and the window's commands against
// it bit for bit. Nothing here is fast and every stage keeps its grids.

#include <cstdint>

#include "analysis/FireAnalysis.h"
#include "imaging/Evidence.h"
#include "imaging/Grid.h"
#include "platform/Picture.h"
#include "reference/PixelGrid.h"

namespace tarquel::reference {

// The colour half on a pass of width x height over the picture, with the mask after every
// stage.
struct ColorHalf {
  PixelGrid ruleMask;     // BuildFireColorMask of the channel grids
  PixelGrid dilatedMask;  // after the two dilations: what "膨胀" keeps
  PixelGrid finalMask;    // after the erosion
  ColorEvidence evidence;
};
ColorHalf RunColorHalf(const Picture& picture, int32_t width, int32_t height);

// The shape half on a pass of width x height over the picture.
struct ShapeHalf {
  PixelGrid grey;   // ToGrayGrid
  PixelGrid edges;  // CannyDetect of the grey levels, at the detector's settings
  int64_t edgePixels = 0;
  ShapeEvidence evidence;
};
ShapeHalf RunShapeHalf(const Picture& picture, int32_t width, int32_t height);

// Both halves on the whole picture, and the figures AnalyseFire must report for it.
struct Analysis {
  ColorHalf color;
  ShapeHalf shape;
  FireAnalysis figures;
};
Analysis AnalyseFire(const Picture& picture);

// The cells of a grid as bytes (their low bytes), for comparison with the byte path's planes.
ByteImage BytesOf(const PixelGrid& grid);

}  // namespace tarquel::reference
