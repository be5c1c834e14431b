#pragma once
// The planes and records that the edge detector's stages hand each other: the buffers one
// detection works in, the candidates' histogram and the thresholds it gives, and the rows of
// rounded magnitudes. Every other header of the detector builds on this one, which includes none
// of them. Every image is row-major, width x height, pixel (x, y) at index y * width + x.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Workspace.h"

namespace tarquel {

// The candidates' histogram: bin m counts the candidates of magnitude m (kMagnitudeBins bins).
using MagnitudeHistogram = std::vector<int64_t>;

// The planes one detection works in, for a width x height picture; none of them may be the
// image or the edge map. planes may take the smoothed plane's own memory when that holds
// HysteresisPlaneWords(width, height) words (PlanesFitInSmoothed). The walkers keep their
// smoothed rows and magnitudes in rings of their own, so the detector writes neither plane
// itself: the smoothed plane is only the planes' room, and the magnitudes are written only
// when the thresholds exceed what the candidates' codes hold (above 255, so on pictures of
// the strongest edges), untouched pages otherwise.
struct EdgeBandBuffers {
  uint8_t* smoothed = nullptr;                      // width * height bytes
  uint16_t* magnitudes = nullptr;                   // width * height 16-bit magnitudes
  uint64_t* planes = nullptr;                       // HysteresisPlaneWords(width, height) words
  std::vector<std::ptrdiff_t>* workList = nullptr;  // the follow's, after a hand-over only
};

// The 64-bit words of the hysteresis's two bit planes for a width x height picture:
// 2 * height * ceil(width / 64); 0 for an empty picture.
std::size_t HysteresisPlaneWords(int32_t width, int32_t height);

// Whether the hysteresis planes fit in the smoothed plane of a width x height picture: so they
// do from a width of 16 on.
bool PlanesFitInSmoothed(int32_t width, int32_t height);

// The buffers for a width x height picture (width and height at least 1), taken from
// workspace: the smoothed plane, the magnitudes and the work list, with the hysteresis planes
// in the smoothed plane's room when they fit, so that they cost no memory of their own. Throws
// std::bad_alloc when the workspace cannot grow.
EdgeBandBuffers ReserveEdgeBandBuffers(EdgeWorkspace& workspace, int32_t width, int32_t height);

// One row (width of them, width at least 1) of the rounded magnitudes of the central
// differences of the smoothed bytes, one-sided in the first and last column: the integer part
// of sqrt(dx * dx + dy * dy) + 0.5, 0..361, from the smoothed row and the rows above and below
// it (the row itself where the picture ends). The root is taken in single precision, which
// rounds as the double root for every sum of two squares up to 2 * 255^2 (the tests check
// every sum).
void MagnitudeRowFromSmoothed(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                              int32_t width, uint16_t* magnitudes);

// The hysteresis thresholds from the candidates' histogram (ThresholdsFromHistogram,
// imaging/Rules.h, over its bins). Ratios high first; high before low in the results.
void PickThresholdsFromHistogram(const MagnitudeHistogram& histogram, double highRatio,
                                 double lowRatio, int32_t& high, int32_t& low);

}  // namespace tarquel
