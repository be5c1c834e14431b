#pragma once
// The edge detector's fast kernels (edge/) run over whole planes, one stage at a time: the
// stage-by-stage form in which the tests hold each kernel against the plain stage it replaces
// (reference/EdgeDetector.h) and the byte stage before it (reference/ByteStages.h), and in
// which the benchmarks time it. The detector itself walks the rows in chunks (EdgeStream);
// these give the same planes. Every image is row-major, width x height, pixel (x, y) at index
// y * width + x.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "edge/BitPlaneHysteresis.h"
#include "edge/EdgePlanes.h"

namespace tarquel::reference {

// Rows firstRow .. endRow - 1 of SmoothSeparable's output (clipped to the picture) by the fast
// smoother (FastRowSmoother), reading the image rows within the kernel's reach of them.
// scratch holds FastSmoothingScratch(width, sigma) doubles.
void SmoothRowsFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                    int32_t firstRow, int32_t endRow, double* scratch, uint8_t* smoothed);

// The whole picture, with scratch of its own.
void SmoothFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                uint8_t* smoothed);

// The rounded magnitudes (0..361) of the differences of ComputeDifferences, from the smoothed
// bytes, row by row (MagnitudeRowFromSmoothed).
void ComputeMagnitudesFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                                   uint16_t* magnitudes);

// Rows firstRow .. endRow - 1 of those magnitudes (clipped to the picture), reading the
// smoothed rows next to them.
void MagnitudeRowsFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                               int32_t firstRow, int32_t endRow, uint16_t* magnitudes);

// Rows firstRow .. endRow - 1 of ThinByNonMaximaBytes's candidate image (kCandidateMark or 0;
// the picture's first and last row and column 0) by the integer suppression
// (IntegerRowSuppressor), from the 16-bit magnitudes and the smoothed bytes of the whole picture
// (the rows just outside the range are read). Adds the rows' candidates to histogram,
// kMagnitudeBins counts that the caller clears; magnitudes past the last bin are not counted.
// Rows outside the picture are left out.
void ThinRowsByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                        int32_t height, int32_t firstRow, int32_t endRow, uint8_t* candidates,
                        int64_t* histogram);

// The whole picture, as ThinByNonMaximaBytes: histogram is cleared to kMagnitudeBins bins first.
void ThinByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                    int32_t height, uint8_t* candidates, MagnitudeHistogram& histogram);

// The bit-plane hysteresis (edge/BitPlaneHysteresis.h) packed, swept and unpacked on the whole
// picture: the candidate image in edges (kCandidateMark on candidates, 0 elsewhere; a 255 on
// entry is kept as it is and not linked through, as LinkStrongEdgesBytes keeps it) becomes the
// edge map (0/255) in place, with the thresholds high and low (as PickThresholdsFromHistogram
// gives them). planes holds HysteresisPlaneWords(width, height) words, contents unspecified on
// entry; workList is used only after a hand-over (sweepCap of 0 hands over at once). Every
// candidate must lie off the border, as the suppression leaves them; one on the border is
// not linked.
BitPlaneLinkReport LinkBitPlanes(const uint16_t* magnitudes, int32_t width, int32_t height,
                                 int32_t high, int32_t low, int32_t sweepCap, uint64_t* planes,
                                 std::vector<std::ptrdiff_t>& workList, uint8_t* edges);

}  // namespace tarquel::reference
