#pragma once
// The two halves of the fire recognition, as plain functions of a picture. The desktop tool's
// combined command and tarquel-scan both run these, so their verdicts are one code path.

#include <cstdint>

#include "imaging/Grid.h"
#include "platform/Picture.h"

namespace tarquel {

// The image pass: for y from 0 to height - 1 (outer) and x from 0 to width - 1 (inner), reads
// pixel (x, y) of picture into one holder that starts as opaque black (0xFF000000) and keeps
// its value when a read fails, and calls visit(x, y, holder).
template <typename Visit>
void ForEachPixel(const Picture& picture, int32_t width, int32_t height, Visit&& visit) {
  Argb holder = 0xFF000000u;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      picture.GetPixel(x, y, holder);
      visit(x, y, holder);
    }
  }
}

// Reads the picture into red, green and blue grids of width x height (0 to 255 each) in one
// image pass.
void ReadChannelGrids(const Picture& picture, int32_t width, int32_t height, PixelGrid& red,
                      PixelGrid& green, PixelGrid& blue);

// The fire-colour rule: red 255, green above 200, blue above 100 and below 200; alpha unused.
constexpr bool IsFireColour(uint32_t red, uint32_t green, uint32_t blue) {
  return red == 255 && green > 200 && blue > 100 && blue < 200;
}

// Sets every cell of mask (width x height) to 255 where the three channel grids pass the
// fire-colour rule and to 0 elsewhere.
void BuildFireColorMask(const PixelGrid& red, const PixelGrid& green, const PixelGrid& blue,
                        PixelGrid& mask, int32_t width, int32_t height);

// Fills grid (width x height) with the grey level of each pixel in one image pass: the
// integer part of R * 0.11 + G * 0.59 + B * 0.3, in that order, in doubles.
void ToGrayGrid(const Picture& picture, int32_t width, int32_t height, PixelGrid& grid);

// Replaces the grey levels of grid (width x height) with the edge map (0/255) of the edge
// detector at its fixed settings. The caller shows the wait cursor.
void DetectEdges(PixelGrid& grid, int32_t width, int32_t height);

// True when a pass of width x height covers exactly the picture, so that every read succeeds
// and the pixels can be taken straight from its rows: the condition of the compact path.
bool PassCoversPicture(const Picture& picture, int32_t width, int32_t height);

// What both halves found on one picture.
struct FireAnalysis {
  int32_t width = 0;
  int32_t height = 0;
  int32_t colorMeasure = 0;  // mask, two dilations, one erosion, then the measure
  int32_t color = 0;         // 1 when colorMeasure > kFirePixelThreshold
  int32_t shape = 0;         // the flame-shape test on the edge map
  int32_t fire = 0;          // color && shape: the combined verdict
  int64_t edgePixels = 0;    // 255 cells in the edge map
};

// The shape half: grey levels, edge detector, shape test; 1 or 0. When edgeMap is given it
// receives the edge map (0/255) and edgePixels the number of edge pixels. A pass of exactly
// the picture's size runs on byte grids in the thread's workspace (imaging/CompactWorkspace.h:
// 5 bytes per pixel, kept for the next picture), any other on PixelGrids; same bits.
int32_t RunShapeHalf(const Picture& picture, int32_t width, int32_t height,
                     ByteImage* edgeMap = nullptr, int64_t* edgePixels = nullptr);

// The colour half: mask, two dilations, one erosion, measure; 1 when the measure is above
// kFirePixelThreshold, else 0. measure and finalMask receive the figures when given. A pass of
// exactly the picture's size runs on one byte mask, any other on PixelGrids; same bits.
int32_t RunColorHalf(const Picture& picture, int32_t width, int32_t height,
                     int32_t* measure = nullptr, ByteImage* finalMask = nullptr);

// Both halves, always, with every figure; mask and edges receive the grids when given. Runs
// the halves one after the other on byte grids in the thread's workspace: at most 5 bytes
// per pixel of the largest picture the thread has analysed, besides the picture.
FireAnalysis AnalyseFire(const Picture& picture, ByteImage* mask = nullptr,
                         ByteImage* edges = nullptr);

}  // namespace tarquel
