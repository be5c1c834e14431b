/*
 * Runs the edge detector on one picture by borrowing buffers from the caller's workspace, choosing
 * a thread count and passing both to CannyDetectBands. The magnitude and threshold functions only
 * adapt whole-picture arguments to the row and threshold code that they call.
 */
#include "imaging/ByteEdgeDetector.h"

#include <cstddef>
#include <cstring>

#include "imaging/BandParallel.h"
#include "imaging/EdgeDetectorCommon.h"
#include "imaging/Rules.h"

namespace tarquel {

using edge_detail::PixelCount;

void ComputeMagnitudesFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                                   uint16_t* magnitudes) {
  // The band detector's rows, over the whole picture: one loop for both.
  MagnitudeRowsFromSmoothed(smoothed, width, height, 0, height, magnitudes);
}

void PickThresholdsFromHistogram(const MagnitudeHistogram& histogram, double highRatio,
                                 double lowRatio, int32_t& high, int32_t& low) {
  // Bin m is read as magnitude m, so the histogram's size is also the exclusive upper limit of the
  // magnitudes considered.
  const EdgeThresholds thresholds =
      ThresholdsFromHistogram([&](int32_t m) { return histogram[m]; },
                              static_cast<int32_t>(histogram.size()), highRatio, lowRatio);
  high = thresholds.high;
  low = thresholds.low;
}

EdgeBandBuffers ReserveEdgeBandBuffers(EdgeWorkspace& workspace, int32_t width, int32_t height) {
  const std::size_t count = PixelCount(width, height);
  uint8_t* const smoothed = workspace.smoothed.Reserve<uint8_t>(count);
  // Planes placed here overwrite the smoothed bytes, so every read of those must come before the
  // packing. At width 16 a row needs 2 words, 16 bytes, and just fits; at width 15 it needs 16
  // bytes against 15.
  uint64_t* const planes =
      PlanesFitInSmoothed(width, height)
          ? reinterpret_cast<uint64_t*>(smoothed)
          : workspace.planes.Reserve<uint64_t>(HysteresisPlaneWords(width, height));
  return EdgeBandBuffers{smoothed, workspace.magnitudes.Reserve<uint16_t>(count), planes,
                         &workspace.workList};
}

void CannyDetectBytes(const uint8_t* image, int32_t width, int32_t height, double sigma,
                      double lowRatio, double highRatio, uint8_t* edges, EdgeWorkspace& workspace) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  // Without an interior pixel nothing can be linked, but edges must still be written in full.
  if (width < 3 || height < 3) {
    std::memset(edges, 0, count);
    return;
  }
  // The fast kernels on as many bands as the workspace allows (imaging/BandParallel.h); the byte
  // stages they replaced stay in reference/ByteStages.h, for the benchmarks and the tests.
  CannyDetectBands(image, width, height, sigma, lowRatio, highRatio,
                   BandThreadsFor(width, height, workspace.threads),
                   ReserveEdgeBandBuffers(workspace, width, height), edges);
}

}  // namespace tarquel
