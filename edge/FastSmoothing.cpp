/*
 * Smooths a grey picture one output row at a time with a separable Gaussian. A horizontal pass
 * turns each grey row into doubles kept in a ring of as many rows as the kernel has taps, and a
 * vertical pass combines the ring's rows into bytes. SmoothRow is cheapest when called for
 * consecutive rows, since each call then adds at most one row pass once the ring is filled; any
 * other row rebuilds the ring's contents. The working memory belongs to the caller, sized by
 * FastSmoothingScratch.
 */
#include "edge/FastSmoothing.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "edge/GaussianKernel.h"
#include "edge/KernelParts.h"
#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

using edge_detail::SmoothRowPixel;
using edge_detail::SumWeights;

// How the interior row-pass values are divided by the full kernel's total.
enum class RowDivision { kNone, kNearlyOne, kDivide };

// Interior row-pass pixels (every tap inside the row), pixel j's first tap at source[j]; each
// adds its products in tap order from the first one, as the per-pixel row pass does.
TARQUEL_MULTIVERSION
void FastRowInterior(const double* __restrict source, int32_t count,
                     const double* __restrict weights, int32_t length, double total,
                     RowDivision division, double* __restrict out) {
  // Five taps are summed per pixel without touching out in between; other lengths build the sums
  // in out, tap by tap. Both add in tap order, which matters because rounding makes double
  // addition depend on order.
  if (length == 5) {
    const double w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3],
                 w4 = weights[4];
    const auto fiveTaps = [&](int32_t j) {
      double sum = source[j] * w0;
      sum += source[j + 1] * w1;
      sum += source[j + 2] * w2;
      sum += source[j + 3] * w3;
      sum += source[j + 4] * w4;
      return sum;
    };
    switch (division) {
      case RowDivision::kNone:
        for (int32_t j = 0; j < count; ++j) {
          out[j] = fiveTaps(j);
        }
        break;
      case RowDivision::kNearlyOne:
        for (int32_t j = 0; j < count; ++j) {
          out[j] = DivideByNearlyOne(fiveTaps(j));
        }
        break;
      case RowDivision::kDivide:
        for (int32_t j = 0; j < count; ++j) {
          out[j] = fiveTaps(j) / total;
        }
        break;
    }
    return;
  }
  for (int32_t j = 0; j < count; ++j) {
    out[j] = source[j] * weights[0];
  }
  for (int32_t tap = 1; tap < length; ++tap) {
    const double* shifted = source + tap;
    const double weight = weights[tap];
    for (int32_t j = 0; j < count; ++j) {
      out[j] += shifted[j] * weight;
    }
  }
  // With kNone the sums already in out are the result.
  if (division == RowDivision::kNearlyOne) {
    for (int32_t j = 0; j < count; ++j) {
      out[j] = DivideByNearlyOne(out[j]);
    }
  } else if (division == RowDivision::kDivide) {
    for (int32_t j = 0; j < count; ++j) {
      out[j] /= total;
    }
  }
}

TARQUEL_MULTIVERSION
void FastRowToDoubles(const uint8_t* __restrict row, int32_t width, double* __restrict out) {
  for (int32_t x = 0; x < width; ++x) {
    out[x] = static_cast<double>(static_cast<int32_t>(row[x]));
  }
}

// One output row of the column pass: the sum truncated, then divided by the total and
// truncated again; for a total of 1 (or kNearlyOne, when nearlyOneKeepsIntegers) the second
// step keeps the integer as it is.
TARQUEL_MULTIVERSION
void FastColumnRow(const double* const* tapRows, const double* tapWeights, int32_t tapCount,
                   double total, bool nearlyOneKeepsIntegers, int32_t width,
                   double* __restrict sums, uint8_t* __restrict out) {
  // Rows near the top and bottom use only part of the kernel, so their smaller total normally
  // leads to the dividing branch below.
  const bool keepsIntegers = total == 1.0 || (nearlyOneKeepsIntegers && total == kNearlyOne);
  if (tapCount == 5 && keepsIntegers) {
    const double* __restrict r0 = tapRows[0];
    const double* __restrict r1 = tapRows[1];
    const double* __restrict r2 = tapRows[2];
    const double* __restrict r3 = tapRows[3];
    const double* __restrict r4 = tapRows[4];
    const double w0 = tapWeights[0], w1 = tapWeights[1], w2 = tapWeights[2], w3 = tapWeights[3],
                 w4 = tapWeights[4];
    for (int32_t x = 0; x < width; ++x) {
      double sum = r0[x] * w0;
      sum += r1[x] * w1;
      sum += r2[x] * w2;
      sum += r3[x] * w3;
      sum += r4[x] * w4;
      // The cast drops the fraction, so 127.9 becomes 127.
      out[x] = static_cast<uint8_t>(static_cast<int32_t>(sum));
    }
    return;
  }
  const double* first = tapRows[0];
  const double firstWeight = tapWeights[0];
  for (int32_t x = 0; x < width; ++x) {
    sums[x] = first[x] * firstWeight;
  }
  for (int32_t tap = 1; tap < tapCount; ++tap) {
    const double* row = tapRows[tap];
    const double weight = tapWeights[tap];
    for (int32_t x = 0; x < width; ++x) {
      sums[x] += row[x] * weight;
    }
  }
  if (keepsIntegers) {
    for (int32_t x = 0; x < width; ++x) {
      out[x] = static_cast<uint8_t>(static_cast<int32_t>(sums[x]));
    }
  } else {
    for (int32_t x = 0; x < width; ++x) {
      out[x] = SmoothedLevel(sums[x], total);
    }
  }
}

// The bit form needs every row-pass value to be 0 or normal: so it is when every weight is a
// normal double, since the bytes are whole numbers from 0 to 255.
RowDivision RowDivisionFor(const std::vector<double>& kernel, double total,
                           SmoothingDivisions divisions) {
  if (total == 1.0) {
    return RowDivision::kNone;
  }
  if (divisions == SmoothingDivisions::kOnlyByOne) {
    return RowDivision::kDivide;
  }
  // DBL_MIN is the smallest positive normal double, so a zero or subnormal weight rules the bit
  // form out. The smallest nonzero product is a weight times 1, which is then normal too.
  const bool normalWeights =
      std::all_of(kernel.begin(), kernel.end(), [](double weight) { return weight >= DBL_MIN; });
  return total == kNearlyOne && normalWeights ? RowDivision::kNearlyOne : RowDivision::kDivide;
}

}  // namespace

// A count of doubles, not bytes: length_ ring rows plus one row each for sums_ and source_. Five
// taps at width 100 need 700.
std::size_t FastSmoothingScratch(int32_t width, double sigma) {
  const std::size_t length = BuildGaussianKernel(sigma).size();
  return (length + 2) * static_cast<std::size_t>(std::max(width, 0));
}

// The smoother keeps pointers into scratch, which must outlive it and be sized for the same width
// and sigma. With five taps and width 100, the ring takes doubles 0 to 499, sums_ 500 to 599 and
// source_ 600 to 699. Some initialisers read other members (half_ reads length_, source_ reads
// sums_), so the declaration order in the class must keep those read ones first.
FastRowSmoother::FastRowSmoother(int32_t width, int32_t height, double sigma, double* scratch,
                                 SmoothingDivisions divisions)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      kernel_(BuildGaussianKernel(sigma)),
      length_(static_cast<int32_t>(kernel_.size())),
      half_(length_ / 2),
      fullTotal_(SumWeights(kernel_.data(), 0, length_ - 1)),
      division_(static_cast<int32_t>(RowDivisionFor(kernel_, fullTotal_, divisions))),
      nearlyOneKeepsIntegers_(divisions == SmoothingDivisions::kShortForms),
      ring_(scratch),
      sums_(scratch + static_cast<std::size_t>(length_) * width_),
      source_(sums_ + width_),
      tapRows_(static_cast<std::size_t>(length_)) {}

// With five taps, row 7 replaces row 2 in slot 2. An output row reads at most length_ neighbouring
// rows, so no two of them share a slot.
double* FastRowSmoother::RingRow(int32_t row) const {
  return ring_ + static_cast<std::size_t>(row % length_) * static_cast<std::size_t>(width_);
}

void FastRowSmoother::SmoothRow(const uint8_t* image, int32_t y, uint8_t* out) {
  if (width_ == 0 || y < 0 || y >= height_) {
    return;
  }
  const double* weights = kernel_.data();
  const std::size_t rowSize = static_cast<std::size_t>(width_);
  // After a jump the ring may hold unrelated rows, so the passes restart at the first row y needs:
  // for y 50 and half_ 2, rows 48 to 52.
  if (y != nextRow_) {
    // Slot row % length last held row - length, which no output row from here on needs.
    rowsDone_ = std::max(y - half_, 0);
  }
  nextRow_ = y + 1;
  const int32_t interiorBegin = std::min(half_, width_);
  // Pixels from interiorBegin to interiorEnd - 1 have every tap inside the row: 2 to 7 for width
  // 10 and half_ 2. In a row too narrow for the kernel this range is empty and the two edge loops
  // cover all pixels.
  const int32_t interiorEnd = std::max(interiorBegin, width_ - half_);
  const int32_t lastNeeded = std::min(y + half_, height_ - 1);
  for (; rowsDone_ <= lastNeeded; ++rowsDone_) {
    double* pass = RingRow(rowsDone_);
    FastRowToDoubles(image + rowsDone_ * rowSize, width_, source_);
    for (int32_t x = 0; x < interiorBegin; ++x) {
      pass[x] = SmoothRowPixel(source_, width_, x, weights, half_);
    }
    FastRowInterior(source_, interiorEnd - interiorBegin, weights, length_, fullTotal_,
                    static_cast<RowDivision>(division_), pass + interiorBegin);
    for (int32_t x = interiorEnd; x < width_; ++x) {
      pass[x] = SmoothRowPixel(source_, width_, x, weights, half_);
    }
  }
  // Taps above or below the picture are dropped: at y 0 with half_ 2 the offsets are 0 to 2, using
  // weights 2 to 4.
  const int32_t firstOffset = std::max(-half_, -y);
  const int32_t lastOffset = std::min(half_, height_ - 1 - y);
  for (int32_t offset = firstOffset; offset <= lastOffset; ++offset) {
    tapRows_[offset - firstOffset] = RingRow(y + offset);
  }
  // The total covers just the weights in use, so rows at the border are not darkened by the
  // dropped taps.
  FastColumnRow(tapRows_.data(), weights + half_ + firstOffset, lastOffset - firstOffset + 1,
                SumWeights(weights, half_ + firstOffset, half_ + lastOffset),
                nearlyOneKeepsIntegers_, width_, sums_, out);
}

}  // namespace tarquel
