#pragma once
// The two halves of the fire recognition, as plain functions of a picture, with what each
// saw: the entry points that the window's commands and the engine (engine/AnalysisStep.h, for
// tarquel-scan, the window's folder check and tarquel-serve) share. The window's combined
// command runs the halves (the colour half only when the shape half held); the engine runs
// AnalyseFire, or AnalyseFireBytes (analysis/StreamedAnalysis.h) as the bytes decode, both
// halves in one pass over the rows. The halves and the pass compose the same steps
// (analysis/Steps.h) and feed the same edge detector (EdgeStream, edge/EdgeStream.h) on the
// bands the same policy gives (EdgeBandsFor, edge/Schedule.h), so their figures agree bit for
// bit.

#include <cstdint>

#include "imaging/Evidence.h"
#include "imaging/Grid.h"
#include "imaging/Rules.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"

namespace tarquel {

// What the colour half saw: the cells the fire-colour rule set, the 255 cells after the two
// dilations, and the measure after the erosion. The verdict is derived from the measure.
struct ColorEvidence {
  int64_t rulePixels = 0;
  int64_t dilatedPixels = 0;
  int32_t measure = 0;

  int32_t Verdict() const { return ColorVerdict(measure); }
  friend bool operator==(const ColorEvidence&, const ColorEvidence&) = default;
};

// What both halves found on one picture.
struct FireAnalysis {
  int32_t width = 0;
  int32_t height = 0;
  int32_t colorMeasure = 0;  // mask, two dilations, one erosion, then the measure
  int32_t color = 0;         // 1 when colorMeasure > kFirePixelThreshold
  int32_t shape = 0;         // the flame-shape test on the edge map
  int32_t fire = 0;          // color && shape: the combined verdict
  int64_t edgePixels = 0;    // 255 cells in the edge map
  // The EXIF orientation the file carries when other than 1 (2..8, platform/Orientation.h),
  // 0 otherwise; set by whoever decoded the file (the engine's step). The picture analysed was
  // the upright one unless the stored layout was kept.
  int32_t orientation = 0;
  ColorEvidence colorEvidence;
  ShapeEvidence shapeEvidence;
};

// The colour half on a pass of width x height: mask, two dilations, one erosion, measure, in
// the byte plane workspace.plane. finalMask receives the mask after the erosion when given.
// Throws std::bad_alloc when memory runs out.
ColorEvidence RunColorHalf(const Picture& picture, int32_t width, int32_t height,
                           AnalysisWorkspace& workspace, ByteImage* finalMask = nullptr);

// The shape half on a pass of width x height: grey levels, edge detector, shape test; the grey
// levels and the detector on row bands with up to workspace.edge.threads threads. When
// edgeMap is given it receives the edge map (0/255), and edgePixels the number of edge pixels.
// Throws std::bad_alloc when memory runs out.
ShapeEvidence RunShapeHalf(const Picture& picture, int32_t width, int32_t height,
                           AnalysisWorkspace& workspace, ByteImage* edgeMap = nullptr,
                           int64_t* edgePixels = nullptr);

// Both halves on the whole picture, always, with every figure and both evidences; mask and
// edges receive the grids when given. The picture's rows go, 16 at a time, through the same
// steps as a decoder's bands in AnalyseFireFile (analysis/StreamedAnalysis.cpp): grey and mask
// rows from each band while it is in cache, the edge detector following them. In workspace:
// the grey, mask and edge planes and the detector's buffers of the largest picture it has
// served (about 3.3 bytes per pixel touched), besides the picture.
FireAnalysis AnalyseFire(const Picture& picture, AnalysisWorkspace& workspace,
                         ByteImage* mask = nullptr, ByteImage* edges = nullptr);

// The two halves one after the other (RunShapeHalf, then RunColorHalf) on the whole picture:
// what AnalyseFire does for a picture without pixels.
FireAnalysis AnalyseFireByHalves(const Picture& picture, AnalysisWorkspace& workspace,
                                 ByteImage* mask = nullptr, ByteImage* edges = nullptr);

// The same in a workspace of its own, freed on return.
FireAnalysis AnalyseFire(const Picture& picture, ByteImage* mask = nullptr,
                         ByteImage* edges = nullptr);

}  // namespace tarquel
