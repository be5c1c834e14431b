#pragma once
// Non-maximum suppression decided in integers, one row at a time. A pixel of magnitude m is a
// candidate (kCandidateMark) when m is not less than the magnitudes interpolated on both sides
// along its gradient, w * a + (1 - w) * b and w * c + (1 - w) * d, w = s / l the smaller
// absolute difference over the larger, in doubles (IsLocalMaximum, imaging/Rules.h); a pixel of
// magnitude 0 or with both differences 0 never is. The differences are the smoothed bytes'
// central ones and the neighbours those of edge_detail::GatherSuppressionInputs.
//
// Multiplied out, the comparison is m * l against s * a + (l - s) * b, all integers; when the
// two differ they differ by at least 1, so the exact sides differ by at least 1 / l >= 1 / 255,
// far beyond the rounding of the double formula (below 1e-10 for any 16-bit magnitude), and the
// integers decide as the doubles do. Only where the integers tie is the outcome the doubles'
// rounding, so those pixels are decided by the double formula itself; a tie where the weight
// is 0 or 1 (an axial or a diagonal gradient) needs no such help, since the doubles then
// interpolate exactly.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Rules.h"

namespace tarquel {

// A candidate's magnitude as one byte, saturated at 255: for a threshold t of at most 255,
// m >= t exactly when MagnitudeCode(m) >= t, so the hysteresis can be packed from the codes.
inline constexpr int32_t kLargestMagnitudeCode = 255;
inline uint8_t MagnitudeCode(int32_t magnitude) {
  return static_cast<uint8_t>(magnitude < kLargestMagnitudeCode ? magnitude
                                                                : kLargestMagnitudeCode);
}

// The suppression one interior row at a time, for walkers that keep their rows where they
// like: each row is given by its own pointers (the magnitudes and smoothed bytes of the rows
// above, at and below it), and the candidates' counts gather across the rows until AddTo.
class IntegerRowSuppressor {
 public:
  explicit IntegerRowSuppressor(int32_t width);

  // One interior row's candidates into out (width bytes; columns 0 and width - 1 get 0), for a
  // width of 3 or more: kCandidateMark on each, or with magnitudeCodes its MagnitudeCode
  // (never 0, since a candidate's magnitude is not). smallMagnitudes says that no magnitude of
  // the three rows exceeds 16383 (so it is for magnitudes from bytes, at most 361), which lets
  // the row take the sixteen-lane path.
  void ThinRow(const uint16_t* magnitudeAbove, const uint16_t* magnitudeRow,
               const uint16_t* magnitudeBelow, const uint8_t* above, const uint8_t* row,
               const uint8_t* below, bool smallMagnitudes, bool magnitudeCodes, uint8_t* out);

  // Adds the counts of every row thinned so far to histogram (kMagnitudeBins counts; a
  // magnitude past the last bin is not counted).
  void AddTo(int64_t* histogram) const;

  // The largest magnitude the sixteen-lane path takes.
  static constexpr int32_t kSmallMagnitudeLimit = 16383;

 private:
  static constexpr int32_t kCopies = 4;
  int32_t width_;
  bool avx2_;
  std::vector<uint8_t> ties_;
  std::vector<uint16_t> picked_;  // a row's candidates' magnitudes, with room for a vector more
  std::array<std::array<int64_t, kMagnitudeBins + 1>, kCopies> counts_{};
};

}  // namespace tarquel
