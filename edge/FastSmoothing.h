#pragma once
// The edge detector's smoothing, one output row at a time: a row pass in doubles, then a
// column pass whose weighted sum is truncated before it is divided by the weight total and
// truncated again (SmoothedLevel, imaging/Rules.h); taps outside the picture are skipped and
// the totals count only the taps used, each formed in tap order (edge/KernelParts.h).
//
// The kernel of the detector's sigma (0.4) sums to 1 - 2^-52, not 1, so the arithmetic
// divides every row-pass value and every column sum by that total. Both divisions have exact
// short forms, which this smoother takes. A column sum is truncated to an integer n first, and
// n / (1 - 2^-52) lies in [n, n + 1) for every n below 2^52, so its integer part is n: the
// division changes nothing. A row-pass value x (0 or a positive normal double) divided by
// 1 - 2^-52 is x + x * 2^-52 / (1 - 2^-52), which rounds to x plus one unit in the last place
// when x's fraction field is below 2^51 - 1 and plus two from there on; adding 1 or 2 to x's
// bits gives that, carries into the exponent included. The tests check both identities on
// their whole ranges.

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarquel {

// The weight total of the detector's kernel, 1 - 2^-52.
inline constexpr double kNearlyOne = 1.0 - 0x1p-52;

// x / kNearlyOne, correctly rounded, for x == +0 or a positive normal double, from x's bits.
inline double DivideByNearlyOne(double x) {
  assert((x == 0.0 && !std::signbit(x)) || (x > 0.0 && std::isnormal(x)));
  constexpr uint64_t kFractionBits = (uint64_t{1} << 52) - 1;
  // From this fraction field on, the quotient rounds up to two units in the last place.
  constexpr uint64_t kTwoUnitsFrom = (uint64_t{1} << 51) - 1;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t step = (bits & kFractionBits) >= kTwoUnitsFrom ? 2 : 1;
  return std::bit_cast<double>(bits + (bits != 0 ? step : 0));
}

// Doubles of working memory that a FastRowSmoother of width and sigma needs: the kernel's rows
// of row-pass values for one row of width, the column sums and the source row.
std::size_t FastSmoothingScratch(int32_t width, double sigma);

// Which divisions by the weight totals a smoother leaves out. kShortForms: the short forms above
// wherever the totals allow them, the detector's own path. kOnlyByOne: only a division by a total
// of exactly 1; every other value is divided as written. Both give the same bytes; the second
// is the arithmetic before the short forms, kept so that the tests and benchmarks can compare.
enum class SmoothingDivisions { kShortForms, kOnlyByOne };

// The smoothing one row at a time, for walkers that keep only a few smoothed rows: the rows
// of row-pass values that the next row shares with the last one are kept in scratch
// (FastSmoothingScratch(width, sigma) doubles, the caller's, untouched by anyone else while
// the smoother lives), so asking the rows in order computes each row pass once. Asking any
// other row than the next one starts afresh from there. Any kernel works; the short forms
// apply where the weight totals allow them, and the other values are divided as written.
class FastRowSmoother {
 public:
  FastRowSmoother(int32_t width, int32_t height, double sigma, double* scratch,
                  SmoothingDivisions divisions = SmoothingDivisions::kShortForms);

  // The image rows below y that row y reads (the kernel's half length).
  int32_t Reach() const { return half_; }

  // Smoothed row y (0 .. height - 1) into out (width bytes), reading image rows
  // y - Reach() .. y + Reach() within the picture.
  void SmoothRow(const uint8_t* image, int32_t y, uint8_t* out);

 private:
  double* RingRow(int32_t row) const;

  int32_t width_;
  int32_t height_;
  std::vector<double> kernel_;
  int32_t length_;
  int32_t half_;
  double fullTotal_;
  int32_t division_;
  bool nearlyOneKeepsIntegers_;
  double* ring_;
  double* sums_;
  double* source_;
  int32_t nextRow_ = -1;
  int32_t rowsDone_ = 0;
  std::vector<const double*> tapRows_;
};

}  // namespace tarquel
