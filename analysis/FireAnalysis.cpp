/*
 * Runs the shape and colour halves one after the other on a decoded picture and combines their
 * verdicts. Each half reads the picture through PassPixels, takes one plane through the steps of
 * analysis/Steps.h in a fixed order and returns figures by value. Both use workspace.plane, the
 * shape half for grey levels and the colour half for its mask, so two halves must not run at once
 * in one workspace.
 */
#include "analysis/FireAnalysis.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "analysis/Steps.h"
#include "edge/Schedule.h"

namespace tarquel {
namespace {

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
  // Taken after the resize, which may move the bytes; kept must not be resized while the pointer
  // is in use.
  return kept.data();
}

}  // namespace

ColorEvidence RunColorHalf(const Picture& picture, int32_t width, int32_t height,
                           AnalysisWorkspace& workspace, ByteImage* finalMask) {
  const PassPixels pixels(picture, width, height);
  // PassPixels raises negative sizes to 0; a width of -3 cast straight to size_t would give a huge
  // count.
  width = pixels.width();
  height = pixels.height();
  ByteImage kept;
  // The shape half is done with the grey plane, so the mask takes its buffer.
  uint8_t* const mask = ResultPlane(workspace.plane, finalMask != nullptr, kept, width, height);
  ColorEvidence evidence;
  // The steps rewrite mask in place, so each figure has to be taken at its own stage.
  evidence.rulePixels = BuildFireMaskPlane(pixels, mask);
  evidence.dilatedPixels = DilateFireMaskPlane(mask, width, height);
  evidence.measure = ErodeAndMeasureFireMaskPlane(mask, width, height);
  // Handed over only after the last step, so an exception earlier leaves the caller's grid as it
  // was.
  if (finalMask != nullptr) {
    *finalMask = std::move(kept);
  }
  return evidence;
}

ShapeEvidence RunShapeHalf(const Picture& picture, int32_t width, int32_t height,
                           AnalysisWorkspace& workspace, ByteImage* edgeMap, int64_t* edgePixels) {
  const PassPixels pixels(picture, width, height);
  width = pixels.width();
  height = pixels.height();
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  ByteImage kept;
  uint8_t* const edges = ResultPlane(workspace.edges, edgeMap != nullptr, kept, width, height);
  uint8_t* const grey = workspace.plane.Reserve<uint8_t>(count);
  BuildGreyPlaneBands(pixels, grey, EdgeBandsFor(workspace.edge.threads, width, height));
  DetectEdgePlane(grey, width, height, edges, workspace.edge);
  ShapeEvidence evidence = ExamineEdgePlane(edges, width, height);
  if (edgePixels != nullptr) {
    *edgePixels = CountMarkedCells(edges, width, height);
  }
  if (edgeMap != nullptr) {
    *edgeMap = std::move(kept);
  }
  return evidence;
}

FireAnalysis AnalyseFireByHalves(const Picture& picture, AnalysisWorkspace& workspace,
                                 ByteImage* mask, ByteImage* edges) {
  FireAnalysis result;
  result.width = picture.width();
  result.height = picture.height();
  result.shapeEvidence =
      RunShapeHalf(picture, result.width, result.height, workspace, edges, &result.edgePixels);
  // Runs even when the shape test fails, so the colour figures are filled in either way.
  result.colorEvidence = RunColorHalf(picture, result.width, result.height, workspace, mask);
  result.shape = result.shapeEvidence.Verdict();
  result.colorMeasure = result.colorEvidence.measure;
  result.color = result.colorEvidence.Verdict();
  result.fire = result.shape != 0 && result.color != 0 ? 1 : 0;
  return result;
}

FireAnalysis AnalyseFire(const Picture& picture, ByteImage* mask, ByteImage* edges) {
  // Grids given to the caller own their bytes, so they outlive this workspace.
  AnalysisWorkspace workspace;
  return AnalyseFire(picture, workspace, mask, edges);
}

}  // namespace tarquel
