#pragma once
// The edge detector's smoothing without its divisions: SmoothSeparable's bytes, bit for bit.
//
// The kernel of the detector's sigma (0.4) sums to 1 - 2^-52, not 1, so the reference divides
// every row-pass value and every column sum by that total. Both divisions have exact short
// forms. A column sum is truncated to an integer n first, and n / (1 - 2^-52) lies in
// [n, n + 1) for every n below 2^52, so its integer part is n: the division changes nothing.
// A row-pass value x (0 or a positive normal double) divided by 1 - 2^-52 is x + x * 2^-52 /
// (1 - 2^-52), which rounds to x plus one unit in the last place when x's fraction field is
// below 2^51 - 1 and plus two from there on; adding 1 or 2 to x's bits gives that, carries into
// the exponent included. The tests check both identities on their whole ranges.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarquel {

// The weight total of the detector's kernel, 1 - 2^-52.
inline constexpr double kNearlyOne = 1.0 - 0x1p-52;

// x / kNearlyOne, correctly rounded, for x == +0 or a positive normal double, from x's bits.
double DivideByNearlyOne(double x);

// Doubles of working memory that SmoothRowsFast needs: the kernel's rows of row-pass values
// for one row of width, the column sums and the source row.
std::size_t FastSmoothingScratch(int32_t width, double sigma);

// Rows firstRow .. endRow - 1 of SmoothSeparable's output (clipped to the picture), reading the
// image rows within the kernel's reach of them. scratch holds FastSmoothingScratch(width,
// sigma) doubles. Any kernel works; the short forms apply where the weight totals allow them,
// and the other pixels are divided as in the reference.
void SmoothRowsFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                    int32_t firstRow, int32_t endRow, double* scratch, uint8_t* smoothed);

// Which divisions by the weight totals a smoother leaves out. kShortForms: the short forms above
// wherever the totals allow them, the detector's own path. kOnlyByOne: only a division by a total
// of exactly 1; every other value is divided, as the whole-plane byte stage did
// (reference::SmoothBytes, reference/ByteStages.h), which uses this smoother so. Both give the
// same bytes.
enum class SmoothingDivisions { kShortForms, kOnlyByOne };

// SmoothRowsFast one row at a time, for walkers that keep only a few smoothed rows: the rows
// of row-pass values that the next row shares with the last one are kept in scratch
// (FastSmoothingScratch(width, sigma) doubles, the caller's, untouched by anyone else while
// the smoother lives), so asking the rows in order computes each row pass once. Asking any
// other row than the next one starts afresh from there.
class FastRowSmoother {
 public:
  FastRowSmoother(int32_t width, int32_t height, double sigma, double* scratch,
                  SmoothingDivisions divisions = SmoothingDivisions::kShortForms);

  // The image rows below y that row y reads (the kernel's half length).
  int32_t Reach() const { return half_; }

  // Row y (0 .. height - 1) of SmoothSeparable's output into out (width bytes), reading image
  // rows y - Reach() .. y + Reach() within the picture.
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

// The whole picture, with scratch of its own.
void SmoothFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                uint8_t* smoothed);

}  // namespace tarquel
