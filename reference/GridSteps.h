#pragma once
// The steps of the recognition on PixelGrids, one int32 cell per pixel: the plain path that
// the reference pipeline (reference/ReferencePipeline.h) composes. Each reads the picture with
// the image pass (ForEachPixel, analysis/Steps.h).

#include <cstdint>

#include "imaging/Grid.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"
#include "reference/PixelGrid.h"

namespace tarquel::reference {

// Reads the picture into red, green and blue grids of width x height (0 to 255 each) in one
// image pass.
void ReadChannelGrids(const Picture& picture, int32_t width, int32_t height, PixelGrid& red,
                      PixelGrid& green, PixelGrid& blue);

// Sets every cell of mask (width x height) to 255 where the three channel grids pass the
// fire-colour rule (IsFireColor) and to 0 elsewhere.
void BuildFireColorMask(const PixelGrid& red, const PixelGrid& green, const PixelGrid& blue,
                        PixelGrid& mask, int32_t width, int32_t height);

// Fills grid (width x height) with the grey level (GreyLevel) of each pixel in one image pass.
void ToGrayGrid(const Picture& picture, int32_t width, int32_t height, PixelGrid& grid);

// Replaces the grey levels of grid (width x height, clamped to the grid) with the edge map
// (0/255) of the product's edge detector at its fixed settings (DetectEdgePlane,
// analysis/Steps.h), run on byte planes from workspace.
void DetectEdges(PixelGrid& grid, int32_t width, int32_t height, AnalysisWorkspace& workspace);

// A grid holding the bytes of a width x height plane, 0/255 cells for a mask or an edge map.
PixelGrid WidenToGrid(const uint8_t* plane, int32_t width, int32_t height);

}  // namespace tarquel::reference
