#pragma once
// Non-maximum suppression decided in integers: ThinByNonMaximaBytes's candidate image and
// histogram, bit for bit, without a division per pixel.
//
// The reference compares the magnitude m with w * a + (1 - w) * b, w = s / l the smaller
// absolute difference over the larger, in doubles. Multiplied out, that is m * l against
// s * a + (l - s) * b, all integers; when the two differ they differ by at least 1, so the
// exact sides differ by at least 1 / l >= 1 / 255, far beyond the rounding of the double
// formula (below 1e-10 for any 16-bit magnitude), and the integers decide as the doubles do.
// Only where the integers tie is the outcome the doubles' rounding, so those pixels are
// decided by the reference formula itself; a tie where the weight is 0 or 1 (an axial or a
// diagonal gradient) needs no such help, since the doubles then interpolate exactly.

#include <cstdint>

#include "imaging/ByteEdgeDetector.h"

namespace tarquel {

// Rows firstRow .. endRow - 1 of ThinByNonMaximaBytes's candidate image (kCandidateMark or 0; the
// picture's first and last row and column 0), from the 16-bit magnitudes and the smoothed
// bytes of the whole picture (the rows just outside the range are read). Adds the rows'
// candidates to histogram, kMagnitudeBins counts that the caller clears; magnitudes past the
// last bin are not counted. Rows outside the picture are left out.
void ThinRowsByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                        int32_t height, int32_t firstRow, int32_t endRow, uint8_t* candidates,
                        int64_t* histogram);

// The whole picture, as ThinByNonMaximaBytes: histogram is cleared to kMagnitudeBins bins first.
void ThinByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                    int32_t height, uint8_t* candidates, MagnitudeHistogram& histogram);

}  // namespace tarquel
