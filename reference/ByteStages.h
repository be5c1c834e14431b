#pragma once
// The byte stages of the edge detector that the row walker (edge/EdgeRowWalker.h) replaced:
// smoothing, suppression and hysteresis on whole byte planes, one stage at a time, each giving
// the plain stage's result bit for bit. The benchmarks time them as the steps the fast kernels
// replaced, and the tests hold the fast kernels against them. Every image is row-major,
// width x height, pixel (x, y) at index y * width + x.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "edge/EdgePlanes.h"

namespace tarquel::reference {

// SmoothSeparable's bytes, by the same double arithmetic in the same order; a division by a
// weight total of exactly 1 is left out, which changes no bit.
void SmoothBytes(const uint8_t* image, int32_t width, int32_t height, double sigma,
                 uint8_t* smoothed);

// ThinByNonMaxima's candidate image (kCandidateMark or 0, border 0), with the differences
// recomputed from the smoothed bytes. Also fills histogram (kMagnitudeBins bins, cleared
// first) with the candidates' magnitudes.
void ThinByNonMaximaBytes(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                          int32_t height, uint8_t* candidates, MagnitudeHistogram& histogram);

// LinkStrongEdges on 16-bit magnitudes, with the thresholds from the histogram that
// ThinByNonMaximaBytes gathered: the candidate image (0/128, nothing on the border) becomes
// the edge map (0/255) in place. Ratios low first. The work list's contents on entry are
// discarded; it keeps its room for the next call.
void LinkStrongEdgesBytes(const uint16_t* magnitudes, int32_t width, int32_t height,
                          double lowRatio, double highRatio, const MagnitudeHistogram& histogram,
                          uint8_t* edges, std::vector<std::ptrdiff_t>& workList);
// The same with a work list of its own.
void LinkStrongEdgesBytes(const uint16_t* magnitudes, int32_t width, int32_t height,
                          double lowRatio, double highRatio, const MagnitudeHistogram& histogram,
                          uint8_t* edges);

}  // namespace tarquel::reference
