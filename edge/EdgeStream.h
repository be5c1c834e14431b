#pragma once
// The edge detector: Gaussian smoothing (edge/FastSmoothing.h), central differences and their
// rounded magnitudes (edge/EdgePlanes.h), interpolating non-maximum suppression
// (edge/IntegerSuppression.h), thresholds from the candidates' magnitude histogram and
// 8-connected hysteresis (edge/BitPlaneHysteresis.h), with the settings and rules of
// imaging/Rules.h. Its one entry point is EdgeStream, fed with the grey rows as they arrive;
// CannyDetectBytes is the same for a grey plane that is all there.
//
// The stages that read only nearby rows (smoothing, magnitudes, suppression, the planes'
// packing) run on the rows that are ready, chunk by chunk (EdgeRowWalker), while later rows are
// still being produced; the stages that need the whole picture (thresholds from the histogram,
// the hysteresis sweeps) run in Finish. The picture is split into bands of rows, each walked on
// a thread of its own (the caller's among them) while the bands never wait for each other: a
// band smooths the few rows beyond it that it reads again itself. The candidates' histogram is
// counted per band and summed; the planes are packed and unpacked by the bands, the sweeps run
// on one thread between the two. Edge pixels are 255, every other pixel 0; nothing on the
// border is an edge pixel, and a picture narrower or shorter than 3 pixels gives all 0. The
// edge map is the same whatever the order and size of the arrivals and the number of bands.
// The schedule (chunks, bands, the sweep cap) is edge/Schedule.h's.
#include <cstdint>
#include <memory>

#include "edge/BitPlaneHysteresis.h"
#include "edge/EdgePlanes.h"
#include "edge/Schedule.h"
#include "imaging/Workspace.h"

namespace tarquel {

class EdgeStreamWork;

class EdgeStream {
 public:
  // A detection of the width x height grey plane `grey` (levels 0..255; rows written by the
  // caller, top to bottom, before it announces them) in buffers, into edges (width * height
  // bytes). Ratios low first. bands (1 or more; 0 or below counts as 1) is the number of bands,
  // at most one per kLeastBandRows rows (EdgeBandsFor, edge/Schedule.h, gives the count a
  // picture is worth); with one band no thread is started, and all work runs in the calling
  // thread inside RowsReady and Finish. A band's thread that cannot be started leaves its bands
  // to the threads that did and the caller's own, and without any, the calling thread walks the
  // picture as with one band. sweepCap is the hysteresis's (edge/BitPlaneHysteresis.h). Throws
  // std::bad_alloc.
  EdgeStream(const uint8_t* grey, int32_t width, int32_t height, double sigma, double lowRatio,
             double highRatio, int32_t bands, const EdgeBandBuffers& buffers, uint8_t* edges,
             int32_t sweepCap = kDefaultSweepCap);
  EdgeStream(const EdgeStream&) = delete;
  EdgeStream& operator=(const EdgeStream&) = delete;
  // Stops and joins any thread it started (also when Finish was never called).
  ~EdgeStream();

  // Rows 0 .. rowsReady - 1 of grey are final (rowsReady never decreases; at most height).
  // Cheap to call after every few decoded rows.
  void RowsReady(int32_t rowsReady);

  // Every row is there (calls RowsReady(height) first if needed): finishes the detection and
  // returns what the hysteresis did. Called once. Rethrows a band's failure.
  BitPlaneLinkReport Finish();

 private:
  std::unique_ptr<EdgeStreamWork> work_;
};

// The detection of a grey plane that is all there: an EdgeStream told every row at once, in
// buffers taken from workspace (ReserveEdgeBandBuffers), which grey and edges must not be.
// bands as for EdgeStream. An empty picture writes nothing and a thin one is cleared, without
// touching the workspace. Returns what the hysteresis did. Throws std::bad_alloc when the
// workspace cannot grow.
BitPlaneLinkReport CannyDetectBytes(const uint8_t* grey, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio, int32_t bands,
                                    EdgeWorkspace& workspace, uint8_t* edges,
                                    int32_t sweepCap = kDefaultSweepCap);

}  // namespace tarquel
