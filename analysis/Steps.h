#pragma once
// The steps of the recognition on byte planes, which the window's single commands and the
// combined recognition both compose, so that each opening (the fire mask and its dilations,
// the grey plane and its edge map) is written once. Every plane is row-major, width x height,
// one byte per pixel, and the caller's memory; the steps allocate nothing but what an
// operator's own rows need, and throw std::bad_alloc when that fails.

#include <cstdint>
#include <vector>

#include "imaging/Evidence.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"

namespace tarquel {

// The pixels of one pass of width x height over a picture. When the pass covers exactly the
// picture they are its own rows; otherwise the image pass (ForEachPixel, analysis/GridSteps.h)
// gathers them, so a pass larger than the picture reads what the grid path reads there.
class PassPixels {
 public:
  PassPixels(const Picture& picture, int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const Argb* data() const { return pixels_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<Argb> gathered_;
  const Argb* pixels_ = nullptr;
};

// The colour half's opening: 255 where the fire-colour rule holds (imaging/Rules.h), else 0.
// Every byte of mask is written. Returns the number of cells set.
int64_t BuildFireMaskPlane(const PassPixels& pixels, uint8_t* mask);
// The colour half's dilations (kColorDilations of DilateMaskBytes), in place. Returns the
// number of 255 cells they leave.
int64_t DilateFireMaskPlane(uint8_t* mask, int32_t width, int32_t height);
// The colour half's erosion (kColorErosions of ErodeMaskBytes), in place.
void ErodeFireMaskPlane(uint8_t* mask, int32_t width, int32_t height);
// The colour measure of the mask (MeasureFireMaskBytes).
int32_t MeasureFireMaskPlane(const uint8_t* mask, int32_t width, int32_t height);

// The shape half's opening: the grey level (GreyLevel) of every pixel.
void BuildGreyPlane(const PassPixels& pixels, uint8_t* grey);
// The edge map (0/255) of a grey plane by the detector at its fixed settings (kEdgeSigma,
// kLowThresholdRatio, kHighThresholdRatio), with the detector's buffers from workspace.
void DetectEdgePlane(const uint8_t* grey, int32_t width, int32_t height, uint8_t* edges,
                     EdgeWorkspace& workspace);
// The flame-shape test's evidence on an edge map.
ShapeEvidence ExamineEdgePlane(const uint8_t* edges, int32_t width, int32_t height);

// The number of cells that hold exactly 255.
int64_t CountMarkedCells(const uint8_t* plane, int32_t width, int32_t height);

}  // namespace tarquel
