#include "analysis/Steps.h"

#include <algorithm>
#include <cstddef>

#include "analysis/GridSteps.h"
#include "imaging/ByteEdgeDetector.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/ByteGrey.h"
#include "imaging/ByteMorphology.h"
#include "imaging/Rules.h"

namespace tarquel {

PassPixels::PassPixels(const Picture& picture, int32_t width, int32_t height)
    : width_(std::max(width, int32_t{0})), height_(std::max(height, int32_t{0})) {
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  if (width_ == picture.width() && height_ == picture.height() &&
      (picture.pixels() != nullptr || count == 0)) {
    pixels_ = picture.pixels();
    return;
  }
  // Any other pass reads through GetPixel, so that reads outside the picture keep the holder
  // as the grid path's image pass does.
  gathered_.resize(count);
  ForEachPixel(picture, width_, height_, [&](int32_t x, int32_t y, Argb pixel) {
    gathered_[static_cast<std::size_t>(y) * width_ + x] = pixel;
  });
  pixels_ = gathered_.data();
}

int64_t BuildFireMaskPlane(const PassPixels& pixels, uint8_t* mask) {
  return ConvertArgbToFireMaskCounted(pixels.data(), pixels.width(), pixels.height(), mask);
}

int64_t DilateFireMaskPlane(uint8_t* mask, int32_t width, int32_t height) {
  static_assert(kColorDilations >= 1);
  for (int32_t i = 1; i < kColorDilations; ++i) {
    DilateMaskBytes(mask, width, height);
  }
  return DilateMaskBytesCounted(mask, width, height);
}

void ErodeFireMaskPlane(uint8_t* mask, int32_t width, int32_t height) {
  for (int32_t i = 0; i < kColorErosions; ++i) {
    ErodeMaskBytes(mask, width, height);
  }
}

int32_t MeasureFireMaskPlane(const uint8_t* mask, int32_t width, int32_t height) {
  return MeasureFireMaskBytes(mask, width, height);
}

void BuildGreyPlane(const PassPixels& pixels, uint8_t* grey) {
  ConvertArgbToGrey(pixels.data(), pixels.width(), pixels.height(), grey);
}

void DetectEdgePlane(const uint8_t* grey, int32_t width, int32_t height, uint8_t* edges,
                     EdgeWorkspace& workspace) {
  CannyDetectBytes(grey, width, height, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio, edges,
                   workspace);
}

ShapeEvidence ExamineEdgePlane(const uint8_t* edges, int32_t width, int32_t height) {
  return ExamineFlameShapeBytes(edges, width, height);
}

int64_t CountMarkedCells(const uint8_t* plane, int32_t width, int32_t height) {
  return CountSetBytes(plane, width, height);
}

}  // namespace tarquel
