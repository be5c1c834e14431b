#pragma once
// The edge detector fed with its grey rows as they arrive, top to bottom: the local stages
// (smoothing, magnitudes, suppression, the planes' packing) run on the rows that are ready
// while later rows are still being produced; the stages that need the whole picture
// (thresholds from the histogram, the hysteresis sweeps) run in Finish. The edge map is
// CannyDetect's, bit for bit, whatever the order and size of the arrivals.
#include <cstdint>
#include <memory>

#include "imaging/BandParallel.h"
#include "imaging/BitPlaneHysteresis.h"

namespace tarquel {

class EdgeStreamWork;

class EdgeStream {
 public:
  // A detection of the width x height grey plane `grey` (rows written by the caller, top to
  // bottom, before it announces them) in buffers, into edges (width * height bytes). threads
  // as for CannyDetectBands (1: no thread is started; all work runs in the calling thread
  // inside RowsReady and Finish). Throws std::bad_alloc or std::system_error.
  EdgeStream(const uint8_t* grey, int32_t width, int32_t height, double sigma, double lowRatio,
             double highRatio, int32_t threads, const EdgeBandBuffers& buffers, uint8_t* edges,
             int32_t sweepCap = kDefaultSweepCap);
  EdgeStream(const EdgeStream&) = delete;
  EdgeStream& operator=(const EdgeStream&) = delete;
  // Stops and joins any thread it started (also when Finish was never called).
  ~EdgeStream();

  // Rows 0 .. rowsReady - 1 of grey are final (rowsReady never decreases; at most height).
  // Cheap to call after every few decoded rows.
  void RowsReady(int32_t rowsReady);

  // Every row is there (calls RowsReady(height) first if needed): finishes the detection and
  // returns what the hysteresis did. Called at most once. Rethrows a helper thread's failure.
  BitPlaneLinkReport Finish();

 private:
  std::unique_ptr<EdgeStreamWork> work_;
};

}  // namespace tarquel
