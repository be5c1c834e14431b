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

// The pixels of one pass of width x height over a picture. When the pass covers exactly the
// picture they are its own rows; otherwise the image pass (ForEachPixel) gathers them, so a
// pass larger than the picture reads there what the pass's holder last held.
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
// The colour half's erosion and then the colour measure of the mask it leaves, the measure's
// rows summed by the last erosion as it writes them (ErodeMaskBytesMeasured).
int32_t ErodeAndMeasureFireMaskPlane(uint8_t* mask, int32_t width, int32_t height);
// The colour measure of the mask (MeasureFireMaskBytes).
int32_t MeasureFireMaskPlane(const uint8_t* mask, int32_t width, int32_t height);

// The shape half's opening: the grey level (GreyLevel) of every pixel.
void BuildGreyPlane(const PassPixels& pixels, uint8_t* grey);
// The edge map (0/255) of a grey plane by the detector at its fixed settings (kEdgeSigma,
// kLowThresholdRatio, kHighThresholdRatio): CannyDetectBytes (edge/EdgeStream.h) on the
// bands its size is worth with workspace.threads CPUs (EdgeBandsFor, edge/Schedule.h), with
// the detector's buffers from workspace.
void DetectEdgePlane(const uint8_t* grey, int32_t width, int32_t height, uint8_t* edges,
                     EdgeWorkspace& workspace);
// The flame-shape test's evidence on an edge map.
ShapeEvidence ExamineEdgePlane(const uint8_t* edges, int32_t width, int32_t height);

// The number of cells that hold exactly 255.
int64_t CountMarkedCells(const uint8_t* plane, int32_t width, int32_t height);

// The same steps on row bands, one thread per band, for the window's single commands: each
// gives exactly what its serial step gives, whatever the band count. bands (at most one per
// row; 0 or below counts as 1) is the number of threads, the calling thread working the first
// band itself; a band whose thread cannot be started is worked by the calling thread after
// its own. The first exception of any band is rethrown once every band has finished.
//
// BuildGreyPlane and BuildFireMaskPlane (with its count), each band converting its own rows.
void BuildGreyPlaneBands(const PassPixels& pixels, uint8_t* grey, int32_t bands);
int64_t BuildFireMaskPlaneBands(const PassPixels& pixels, uint8_t* mask, int32_t bands);
// CountMarkedCells and MeasureFireMaskPlane: the bands' counts added, the measure's band sums
// added as its rows are (WrappingSum, which wraps the same in any grouping).
int64_t CountMarkedCellsBands(const uint8_t* plane, int32_t width, int32_t height, int32_t bands);
int32_t MeasureFireMaskPlaneBands(const uint8_t* mask, int32_t width, int32_t height,
                                  int32_t bands);
// DilateFireMaskPlane, and one erosion (ErodeMaskBytes), in place, each returning the number of
// 255 cells it leaves. Each band copies its rows with two rows of halo on either side into
// scratch (the mask's size plus four rows per band), runs the serial operator on that copy,
// which the halo makes exact on the band's own rows, and copies those back once every band has
// done so without failing. A single band runs the serial operator in place. When memory runs
// out, the erosion leaves the mask as it was; the dilations leave it unspecified.
int64_t DilateFireMaskPlaneBands(uint8_t* mask, int32_t width, int32_t height,
                                 ReusableBuffer& scratch, int32_t bands);
int64_t ErodeMaskPlaneOnceBands(uint8_t* mask, int32_t width, int32_t height,
                                ReusableBuffer& scratch, int32_t bands);

}  // namespace tarquel
