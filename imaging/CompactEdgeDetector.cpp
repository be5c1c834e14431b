#include "imaging/CompactEdgeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/EdgeDetector.h"
#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

std::size_t PixelCount(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The weight total of taps first..last, added in tap order, as the plain smoothing adds it.
double SumWeights(const double* weights, int32_t first, int32_t last) {
  double total = 0.0;
  for (int32_t tap = first; tap <= last; ++tap) {
    total += weights[tap];
  }
  return total;
}

// A row-pass pixel whose taps may leave the row; the same sums as the plain smoothing's.
double SmoothRowPixel(const double* row, int32_t width, int32_t x, const double* weights,
                      int32_t half) {
  double sum = 0.0;
  double total = 0.0;
  for (int32_t offset = -half; offset <= half; ++offset) {
    const int32_t column = x + offset;
    if (column >= 0 && column < width) {
      sum += row[column] * weights[half + offset];
      total += weights[half + offset];
    }
  }
  return sum / total;
}

// Interior row-pass pixels: count pixels whose taps all lie inside the row, pixel j's first
// tap at source[j]. Each adds its products in tap order from the first one, as the plain pass
// does (0 + p is p); a total of exactly 1 divides nothing away.
TARQUEL_MULTIVERSION
void SmoothRowInterior(const double* __restrict source, int32_t count,
                       const double* __restrict weights, int32_t length, double total,
                       double* __restrict out) {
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
  if (total != 1.0) {
    for (int32_t j = 0; j < count; ++j) {
      out[j] /= total;
    }
  }
}

TARQUEL_MULTIVERSION
void BytesToDoubles(const uint8_t* __restrict row, int32_t width, double* __restrict out) {
  for (int32_t x = 0; x < width; ++x) {
    out[x] = static_cast<double>(static_cast<int32_t>(row[x]));
  }
}

// One output row of the column pass from its tap rows: the sum is truncated before the
// division by the total and the quotient truncated again.
TARQUEL_MULTIVERSION
void SmoothColumnRow(const double* const* tapRows, const double* tapWeights, int32_t tapCount,
                     double total, int32_t width, double* __restrict sums,
                     uint8_t* __restrict out) {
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
  if (total == 1.0) {
    for (int32_t x = 0; x < width; ++x) {
      out[x] = static_cast<uint8_t>(static_cast<int32_t>(sums[x]));
    }
  } else {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t wholeSum = static_cast<int32_t>(sums[x]);
      out[x] = static_cast<uint8_t>(static_cast<int32_t>(wholeSum / total));
    }
  }
}

// The rounded length of (dx, dy): sqrt in floats, exact for these sums (see the header).
inline uint16_t RoundedLength(int32_t dx, int32_t dy) {
  const int32_t squares = dx * dx + dy * dy;
  return static_cast<uint16_t>(static_cast<int32_t>(std::sqrt(static_cast<float>(squares)) + 0.5f));
}

TARQUEL_MULTIVERSION
void MagnitudeRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                  const uint8_t* __restrict below, int32_t width, uint16_t* __restrict out) {
  if (width == 1) {
    out[0] = RoundedLength(0, below[0] - above[0]);
    return;
  }
  out[0] = RoundedLength(row[1] - row[0], below[0] - above[0]);
  for (int32_t x = 1; x < width - 1; ++x) {
    out[x] = RoundedLength(row[x + 1] - row[x - 1], below[x] - above[x]);
  }
  out[width - 1] =
      RoundedLength(row[width - 1] - row[width - 2], below[width - 1] - above[width - 1]);
}

struct InterpolationTaps {
  std::ptrdiff_t a;
  std::ptrdiff_t b;
  std::ptrdiff_t c;
  std::ptrdiff_t d;
};

// The suppression's double test, exactly as ThinByNonMaxima computes it.
inline bool IsMaximumExactly(int32_t magnitude, int32_t smaller, int32_t larger, int32_t a,
                             int32_t b, int32_t c, int32_t d) {
  const double weight = static_cast<double>(smaller) / static_cast<double>(larger);
  const double oneSide = weight * a + (1.0 - weight) * b;
  const double otherSide = weight * c + (1.0 - weight) * d;
  return (magnitude >= oneSide) & (magnitude >= otherSide);
}

// Follows from start through candidates of magnitude >= low, marking kEdgeMark.
void FollowFrom(std::ptrdiff_t start, int32_t low, uint8_t* edges, const uint16_t* magnitudes,
                std::ptrdiff_t stride, std::vector<std::ptrdiff_t>& workList) {
  const std::ptrdiff_t neighbourOffsets[8] = {1,  stride + 1,  stride,  stride - 1,
                                              -1, -stride - 1, -stride, -stride + 1};
  workList.clear();
  workList.push_back(start);
  while (!workList.empty()) {
    const std::ptrdiff_t pixel = workList.back();
    workList.pop_back();
    for (const std::ptrdiff_t offset : neighbourOffsets) {
      const std::ptrdiff_t neighbour = pixel + offset;
      if (edges[neighbour] == kCandidateMark && magnitudes[neighbour] >= low) {
        edges[neighbour] = kEdgeMark;
        workList.push_back(neighbour);
      }
    }
  }
}

TARQUEL_MULTIVERSION
void KeepEdgeMarks(uint8_t* edges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    edges[i] = edges[i] == kEdgeMark ? kEdgeMark : 0;
  }
}

}  // namespace

void SmoothBytes(const uint8_t* image, int32_t width, int32_t height, double sigma,
                 uint8_t* smoothed) {
  if (PixelCount(width, height) == 0) {
    return;
  }
  const std::vector<double> kernel = BuildGaussianKernel(sigma);
  const double* weights = kernel.data();
  const int32_t length = static_cast<int32_t>(kernel.size());
  const int32_t half = length / 2;
  const double fullTotal = SumWeights(weights, 0, length - 1);
  const std::size_t rowSize = static_cast<std::size_t>(width);
  // A ring of `length` row-pass rows, the column sums and the source row as doubles.
  const auto buffer =
      std::make_unique_for_overwrite<double[]>((static_cast<std::size_t>(length) + 2) * rowSize);
  double* ring = buffer.get();
  double* sums = ring + length * rowSize;
  double* source = sums + rowSize;
  const int32_t interiorBegin = std::min(half, width);
  const int32_t interiorEnd = std::max(interiorBegin, width - half);
  const auto ringRow = [&](int32_t row) {
    return ring + static_cast<std::size_t>(row % length) * rowSize;
  };
  std::vector<const double*> tapRows(static_cast<std::size_t>(length));
  int32_t rowsDone = 0;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t lastNeeded = std::min(y + half, height - 1);
    for (; rowsDone <= lastNeeded; ++rowsDone) {
      double* out = ringRow(rowsDone);
      BytesToDoubles(image + rowsDone * rowSize, width, source);
      for (int32_t x = 0; x < interiorBegin; ++x) {
        out[x] = SmoothRowPixel(source, width, x, weights, half);
      }
      SmoothRowInterior(source, interiorEnd - interiorBegin, weights, length, fullTotal,
                        out + interiorBegin);
      for (int32_t x = interiorEnd; x < width; ++x) {
        out[x] = SmoothRowPixel(source, width, x, weights, half);
      }
    }
    const int32_t firstOffset = std::max(-half, -y);
    const int32_t lastOffset = std::min(half, height - 1 - y);
    for (int32_t offset = firstOffset; offset <= lastOffset; ++offset) {
      tapRows[offset - firstOffset] = ringRow(y + offset);
    }
    SmoothColumnRow(tapRows.data(), weights + half + firstOffset, lastOffset - firstOffset + 1,
                    SumWeights(weights, half + firstOffset, half + lastOffset), width, sums,
                    smoothed + y * rowSize);
  }
}

void ComputeMagnitudesFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                                   uint16_t* magnitudes) {
  if (PixelCount(width, height) == 0) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* above = smoothed + static_cast<std::size_t>(std::max(y - 1, 0)) * stride;
    const uint8_t* below =
        smoothed + static_cast<std::size_t>(std::min(y + 1, height - 1)) * stride;
    MagnitudeRow(above, smoothed + y * stride, below, width, magnitudes + y * stride);
  }
}

void ThinCompact(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width, int32_t height,
                 uint8_t* candidates, MagnitudeHistogram& histogram) {
  histogram.assign(kMagnitudeBins, 0);
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  if (width < 3 || height < 3) {
    std::memset(candidates, 0, count);
    return;
  }
  const std::ptrdiff_t stride = width;
  std::memset(candidates, 0, static_cast<std::size_t>(width));
  std::memset(candidates + (height - 1) * stride, 0, static_cast<std::size_t>(width));
  const std::ptrdiff_t up = -stride;
  const std::ptrdiff_t down = stride;
  const InterpolationTaps cases[4] = {
      {up + 1, 1, down - 1, -1},     // |gy| <= |gx|, gx * gy <= 0
      {down + 1, 1, up - 1, -1},     // |gy| <= |gx|, gx * gy > 0
      {up + 1, up, down - 1, down},  // |gy| > |gx|, gx * gy <= 0
      {up - 1, up, down + 1, down},  // |gy| > |gx|, gx * gy > 0
  };
  int64_t* bins = histogram.data();
  for (int32_t y = 1; y < height - 1; ++y) {
    const std::ptrdiff_t rowStart = y * stride;
    const uint8_t* row = smoothed + rowStart;
    const uint8_t* above = row - stride;
    const uint8_t* below = row + stride;
    const uint16_t* magnitudeRow = magnitudes + rowStart;
    uint8_t* out = candidates + rowStart;
    out[0] = 0;
    out[width - 1] = 0;
    for (int32_t x = 1; x < width - 1; ++x) {
      const int32_t magnitude = magnitudeRow[x];
      if (magnitude == 0) {
        out[x] = 0;
        continue;
      }
      const int32_t gx = row[x + 1] - row[x - 1];
      const int32_t gy = below[x] - above[x];
      const int32_t absX = std::abs(gx);
      const int32_t absY = std::abs(gy);
      const int32_t larger = std::max(absX, absY);
      // Magnitudes that do not come from these differences can be non-zero with both
      // differences 0; the plain test rejects them too.
      if (larger == 0) {
        out[x] = 0;
        continue;
      }
      const bool steep = absY > absX;
      const bool sameSign = gx * gy > 0;
      const InterpolationTaps& taps = cases[2 * steep + sameSign];
      const uint16_t* at = magnitudeRow + x;
      const int32_t a = at[taps.a];
      const int32_t b = at[taps.b];
      const int32_t c = at[taps.c];
      const int32_t d = at[taps.d];
      // P = t * a + (1 - t) * b with t = fl(smaller / larger) in [0, 1] lies within a few
      // units in the last place of the interval [min(a, b), max(a, b)] (three roundings of
      // at most 2^-53 relative each), so for magnitudes up to 361 it stays strictly inside
      // (min - 1, max + 1). An integer magnitude above both maxima therefore passes both
      // comparisons, and one below either minimum fails; only the rest needs the doubles.
      bool isMaximum;
      if (magnitude > std::max(a, b) && magnitude > std::max(c, d)) {
        isMaximum = true;
      } else if (magnitude < std::min(a, b) || magnitude < std::min(c, d)) {
        isMaximum = false;
      } else {
        isMaximum = IsMaximumExactly(magnitude, std::min(absX, absY), larger, a, b, c, d);
      }
      out[x] = isMaximum ? kCandidateMark : 0;
      // Magnitudes from ComputeMagnitudesFromSmoothed never reach the last bin; others are
      // left out of the histogram, as PickThresholds leaves them out.
      if (magnitude < kMagnitudeBins) {
        bins[magnitude] += isMaximum;
      }
    }
  }
}

void PickThresholdsFromHistogram(const MagnitudeHistogram& histogram, double highRatio,
                                 double lowRatio, int32_t& high, int32_t& low) {
  const int32_t binCount = static_cast<int32_t>(histogram.size());
  int64_t total = 0;
  for (const int64_t bin : histogram) {
    total += bin;
  }
  int32_t top = 0;
  for (int32_t m = binCount - 1; m >= 1; --m) {
    if (histogram[m] != 0) {
      top = m;
      break;
    }
  }
  const int64_t target = static_cast<int64_t>(static_cast<double>(total) * highRatio + 0.5);
  int32_t i = 1;
  int64_t running = binCount > 1 ? histogram[1] : 0;
  while (i < top - 1 && running < target) {
    ++i;
    running += histogram[i];
  }
  high = i;
  low = static_cast<int32_t>(high * lowRatio + 0.5);
}

void LinkCompact(const uint16_t* magnitudes, int32_t width, int32_t height, double lowRatio,
                 double highRatio, const MagnitudeHistogram& histogram, uint8_t* edges) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  int32_t high = 0;
  int32_t low = 0;
  PickThresholdsFromHistogram(histogram, highRatio, lowRatio, high, low);
  std::vector<std::ptrdiff_t> workList;
  for (std::size_t i = 0; i < count; ++i) {
    if (edges[i] == kCandidateMark && magnitudes[i] >= high) {
      edges[i] = kEdgeMark;
      FollowFrom(static_cast<std::ptrdiff_t>(i), low, edges, magnitudes, width, workList);
    }
  }
  KeepEdgeMarks(edges, count);
}

void CannyDetectCompact(const uint8_t* image, int32_t width, int32_t height, double sigma,
                        double lowRatio, double highRatio, uint8_t* edges) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  if (width < 3 || height < 3) {
    std::memset(edges, 0, count);
    return;
  }
  const auto magnitudes = std::make_unique_for_overwrite<uint16_t[]>(count);
  MagnitudeHistogram histogram;
  {
    const auto smoothed = std::make_unique_for_overwrite<uint8_t[]>(count);
    SmoothBytes(image, width, height, sigma, smoothed.get());
    ComputeMagnitudesFromSmoothed(smoothed.get(), width, height, magnitudes.get());
    ThinCompact(magnitudes.get(), smoothed.get(), width, height, edges, histogram);
  }
  LinkCompact(magnitudes.get(), width, height, lowRatio, highRatio, histogram, edges);
}

}  // namespace tarquel
