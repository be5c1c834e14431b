/*
 * Judges a whole picture by two separate halves and joins their verdicts. The colour half turns
 * channel grids into a rule mask, widens it, narrows it and measures the rows of the result; the
 * shape half finds edges in the grey levels and examines them. Each kept mask is copied before the
 * next stage changes it, so the result holds every stage for comparison. The halves share only the
 * picture and the pass size, so either could run first.
 */
#include "reference/ReferencePipeline.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "imaging/Rules.h"
#include "reference/EdgeDetector.h"
#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "reference/Morphology.h"

namespace tarquel::reference {
namespace {

// Counts cells equal to kMaskMark exactly; a cell with another nonzero value is left out.
int64_t CountMarks(const PixelGrid& grid) {
  return std::count(grid.data(), grid.data() + grid.size(), kMaskMark);
}

}  // namespace

ColorHalf RunColorHalf(const Picture& picture, int32_t width, int32_t height) {
  ColorHalf half;
  PixelGrid red, green, blue;
  ReadChannelGrids(picture, width, height, red, green, blue);
  half.ruleMask = AllocatePixelGrid(width, height);
  BuildFireColorMask(red, green, blue, half.ruleMask, width, height);
  half.evidence.rulePixels = CountMarks(half.ruleMask);
  // DilateGrid changes its grid in place, so it gets a copy and ruleMask stays as the colour rules
  // left it.
  half.dilatedMask = half.ruleMask;
  for (int32_t i = 0; i < kColorDilations; ++i) {
    DilateGrid(half.dilatedMask, width, height);
  }
  half.evidence.dilatedPixels = CountMarks(half.dilatedMask);
  half.finalMask = half.dilatedMask;
  for (int32_t i = 0; i < kColorErosions; ++i) {
    ErodeGrid(half.finalMask, width, height);
  }
  half.evidence.measure = MeasureFireRows(half.finalMask, width, height);
  return half;
}

ShapeHalf RunShapeHalf(const Picture& picture, int32_t width, int32_t height) {
  ShapeHalf half;
  half.grey = AllocatePixelGrid(width, height);
  ToGrayGrid(picture, width, height, half.grey);
  // CannyDetect works on bytes, so the grey levels are narrowed for it and its edges copied back
  // into a grid, which ExamineFlameShape takes.
  const ByteImage grey = BytesOf(half.grey);
  ByteImage edges(half.grey.width(), half.grey.height());
  CannyDetect(grey.data(), grey.width, grey.height, kEdgeSigma, kLowThresholdRatio,
              kHighThresholdRatio, edges.data());
  half.edges = AllocatePixelGrid(edges.width, edges.height);
  std::copy(edges.bytes.begin(), edges.bytes.end(), half.edges.data());
  half.edgePixels = std::count(edges.bytes.begin(), edges.bytes.end(), kEdgeMark);
  half.evidence = ExamineFlameShape(half.edges, width, height);
  return half;
}

Analysis AnalyseFire(const Picture& picture) {
  Analysis analysis;
  const int32_t width = picture.width();
  const int32_t height = picture.height();
  analysis.shape = RunShapeHalf(picture, width, height);
  analysis.color = RunColorHalf(picture, width, height);
  FireAnalysis& figures = analysis.figures;
  figures.width = width;
  figures.height = height;
  figures.colorEvidence = analysis.color.evidence;
  figures.shapeEvidence = analysis.shape.evidence;
  figures.colorMeasure = analysis.color.evidence.measure;
  figures.color = analysis.color.evidence.Verdict();
  figures.shape = analysis.shape.evidence.Verdict();
  // Both verdicts must be nonzero: colour 1 with shape 0 gives 0.
  figures.fire = figures.color != 0 && figures.shape != 0 ? 1 : 0;
  figures.edgePixels = analysis.shape.edgePixels;
  return analysis;
}

ByteImage BytesOf(const PixelGrid& grid) {
  ByteImage image(grid.width(), grid.height());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // Higher bits are dropped, so a cell of 0x1FF gives 0xFF.
    image.bytes[i] = static_cast<uint8_t>(grid.data()[i] & 0xFF);
  }
  return image;
}

}  // namespace tarquel::reference
