#pragma once
// The edge detector on byte buffers: the same stages as CannyDetect, giving the same edge map
// bit for bit. Magnitudes are 16-bit, the differences are recomputed from the smoothed bytes
// where they are needed instead of being stored, and the candidates' histogram is gathered
// while they are marked. Working memory is 3 bytes per pixel instead of 13, and it is the
// caller's (EdgeWorkspace). The whole-plane byte stages that the row walker replaced are kept
// for the benchmarks and the tests in reference/ByteStages.h. Every image is row-major,
// width x height, pixel (x, y) at index y * width + x.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/BandParallel.h"
#include "imaging/Workspace.h"

namespace tarquel {

// The candidates' histogram: bin m counts the candidates of magnitude m.
using MagnitudeHistogram = std::vector<int64_t>;

// Runs every stage on a grey image (0..255) and writes into edges exactly what CannyDetect
// writes for the same arguments: 255 on edge pixels, 0 elsewhere. Ratios low first. Pictures
// narrower or shorter than 3 pixels give all 0; an empty one writes nothing. Runs the fast
// kernels on up to workspace.threads threads (CannyDetectBands, imaging/BandParallel.h). The
// smoothed plane, the magnitudes, the hysteresis planes and the work list (used only when the
// hysteresis hands over to the follow) are taken from workspace, which image and edges must not be.
// Throws std::bad_alloc when the workspace cannot grow.
void CannyDetectBytes(const uint8_t* image, int32_t width, int32_t height, double sigma,
                      double lowRatio, double highRatio, uint8_t* edges, EdgeWorkspace& workspace);

// The detector's buffers for a width x height picture (width and height at least 1), taken
// from workspace: the smoothed plane, the magnitudes and the work list, with the hysteresis
// planes in the smoothed plane's room when they fit (a width of 16 or more), so that they cost
// no memory of their own. Throws std::bad_alloc when the workspace cannot grow.
EdgeBandBuffers ReserveEdgeBandBuffers(EdgeWorkspace& workspace, int32_t width, int32_t height);

// The rounded magnitudes (0..361) of the differences of ComputeDifferences, from the smoothed
// bytes. The square root is taken in single precision: for every sum of two squares up to
// 2 * 255^2 the rounding is that of the double root, which the tests check exhaustively.
void ComputeMagnitudesFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                                   uint16_t* magnitudes);

// PickThresholds' high and low from the candidates' histogram. Ratios high first, as there.
void PickThresholdsFromHistogram(const MagnitudeHistogram& histogram, double highRatio,
                                 double lowRatio, int32_t& high, int32_t& low);

}  // namespace tarquel
