#include "reference/EdgeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "edge/GaussianKernel.h"
#include "edge/KernelParts.h"

namespace tarquel::reference {
namespace {

using edge_detail::PixelCount;
using edge_detail::SmoothRowPixel;
using edge_detail::SumWeights;

// The smoothing's working rows. The column pass of output row y needs the row-pass rows
// y - half .. y + half only, so those live in a ring of `length` rows instead of a whole
// image of doubles; every row-pass row is still computed exactly once.
struct SmoothingRows {
  double* ring;        // length rows of width row-pass values; row r in slot r % length
  double* columnSums;  // width sums of the column pass
  double* source;      // the current source row as doubles
};

// Row pass of source row `row` (bytes) into out (width doubles, unrounded).
void SmoothRow(const uint8_t* row, int32_t width, const std::vector<double>& kernel,
               double fullTotal, double* source, double* out) {
  const int32_t length = static_cast<int32_t>(kernel.size());
  const int32_t half = length / 2;
  const double* weights = kernel.data();
  // Each byte is converted once; the products are those of byte * weight.
  for (int32_t x = 0; x < width; ++x) {
    source[x] = row[x];
  }
  // Columns [interiorBegin, interiorEnd) have every tap inside the row.
  const int32_t interiorBegin = std::min(half, width);
  const int32_t interiorEnd = std::max(interiorBegin, width - half);
  for (int32_t x = 0; x < interiorBegin; ++x) {
    out[x] = SmoothRowPixel(source, width, x, weights, half);
  }
  // Tap by tap across the row rather than pixel by pixel: each pixel still adds its taps in
  // tap order, starting from the first product (0 + p equals p), and divides by the total
  // formed in the same order, so the bits are those of SmoothRowPixel, while the inner loops
  // run over contiguous memory. Interior pixel j (column half + j) has its first tap at j.
  double* interior = out + interiorBegin;
  const int32_t interiorCount = interiorEnd - interiorBegin;
  for (int32_t j = 0; j < interiorCount; ++j) {
    interior[j] = source[j] * weights[0];
  }
  for (int32_t tap = 1; tap < length; ++tap) {
    const double* shifted = source + tap;
    const double weight = weights[tap];
    for (int32_t j = 0; j < interiorCount; ++j) {
      interior[j] += shifted[j] * weight;
    }
  }
  for (int32_t j = 0; j < interiorCount; ++j) {
    interior[j] /= fullTotal;
  }
  for (int32_t x = interiorEnd; x < width; ++x) {
    out[x] = SmoothRowPixel(source, width, x, weights, half);
  }
}

// Column pass of output row y. All its pixels use the same taps, so the row is accumulated
// tap by tap into columnSums with one weight total.
void SmoothColumnsOfRow(const SmoothingRows& rows, int32_t width, int32_t height, int32_t y,
                        const std::vector<double>& kernel, uint8_t* out) {
  const int32_t length = static_cast<int32_t>(kernel.size());
  const int32_t half = length / 2;
  const double* weights = kernel.data();
  const int32_t firstOffset = std::max(-half, -y);
  const int32_t lastOffset = std::min(half, height - 1 - y);
  const double total = SumWeights(weights, half + firstOffset, half + lastOffset);
  auto ringRow = [&](int32_t offset) {
    return rows.ring + static_cast<std::size_t>((y + offset) % length) * width;
  };
  double* sums = rows.columnSums;
  const double* firstRow = ringRow(firstOffset);
  const double firstWeight = weights[half + firstOffset];
  for (int32_t x = 0; x < width; ++x) {
    sums[x] = firstRow[x] * firstWeight;
  }
  for (int32_t offset = firstOffset + 1; offset <= lastOffset; ++offset) {
    const double* tapRow = ringRow(offset);
    const double weight = weights[half + offset];
    for (int32_t x = 0; x < width; ++x) {
      sums[x] += tapRow[x] * weight;
    }
  }
  for (int32_t x = 0; x < width; ++x) {
    out[x] = SmoothedLevel(sums[x], total);
  }
}

// The neighbours whose magnitudes are interpolated on the two sides of a pixel along its
// gradient, as index offsets: P = t * a + (1 - t) * b, Q = t * c + (1 - t) * d.
struct InterpolationTaps {
  std::ptrdiff_t a;
  std::ptrdiff_t b;
  std::ptrdiff_t c;
  std::ptrdiff_t d;
};

// Marks kEdgeMark on every candidate reachable from start through candidates of magnitude
// >= low. Each pixel is marked before it enters the work list, so it enters at most once and
// the list never holds more entries than there are candidates (plus start).
void FollowFrom(std::ptrdiff_t start, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                int32_t width, std::vector<std::ptrdiff_t>& workList) {
  const std::ptrdiff_t stride = width;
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

}  // namespace

void CannyDetect(const uint8_t* image, int32_t width, int32_t height, double sigma, double lowRatio,
                 double highRatio, uint8_t* edges) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  // Without an interior pixel there is no candidate, so the map is all 0 whatever the stages
  // would compute.
  if (width < 3 || height < 3) {
    std::memset(edges, 0, count);
    return;
  }
  // Every stage writes every element of its output, so nothing needs clearing.
  const auto smoothed = std::make_unique_for_overwrite<uint8_t[]>(count);
  const auto xDifferences = std::make_unique_for_overwrite<int32_t[]>(count);
  const auto yDifferences = std::make_unique_for_overwrite<int32_t[]>(count);
  const auto magnitudes = std::make_unique_for_overwrite<int32_t[]>(count);
  SmoothSeparable(image, width, height, sigma, smoothed.get());
  ComputeDifferences(smoothed.get(), width, height, xDifferences.get(), yDifferences.get());
  ComputeMagnitude(xDifferences.get(), yDifferences.get(), width, height, magnitudes.get());
  ThinByNonMaxima(magnitudes.get(), xDifferences.get(), yDifferences.get(), width, height, edges);
  LinkStrongEdges(magnitudes.get(), width, height, lowRatio, highRatio, edges);
}

void SmoothSeparable(const uint8_t* image, int32_t width, int32_t height, double sigma,
                     uint8_t* smoothed) {
  if (PixelCount(width, height) == 0) {
    return;
  }
  const std::vector<double> kernel = BuildGaussianKernel(sigma);
  const int32_t length = static_cast<int32_t>(kernel.size());
  const double fullTotal = SumWeights(kernel.data(), 0, length - 1);
  const std::size_t rowSize = static_cast<std::size_t>(width);
  const auto buffer =
      std::make_unique_for_overwrite<double[]>((static_cast<std::size_t>(length) + 2) * rowSize);
  const SmoothingRows rows{buffer.get(), buffer.get() + length * rowSize,
                           buffer.get() + (length + 1) * rowSize};
  const int32_t half = length / 2;
  int32_t rowsDone = 0;
  for (int32_t y = 0; y < height; ++y) {
    // Slot (y + half) % length last held row y - half - 1, which output row y no longer needs.
    const int32_t lastNeeded = std::min(y + half, height - 1);
    for (; rowsDone <= lastNeeded; ++rowsDone) {
      SmoothRow(image + rowsDone * rowSize, width, kernel, fullTotal, rows.source,
                rows.ring + static_cast<std::size_t>(rowsDone % length) * rowSize);
    }
    SmoothColumnsOfRow(rows, width, height, y, kernel, smoothed + y * rowSize);
  }
}

void ComputeDifferences(const uint8_t* smoothed, int32_t width, int32_t height, int32_t* dx,
                        int32_t* dy) {
  if (PixelCount(width, height) == 0) {
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * width;
    const uint8_t* row = smoothed + rowStart;
    const uint8_t* above = smoothed + static_cast<std::size_t>(std::max(y - 1, 0)) * width;
    const uint8_t* below = smoothed + static_cast<std::size_t>(std::min(y + 1, height - 1)) * width;
    int32_t* dxRow = dx + rowStart;
    int32_t* dyRow = dy + rowStart;
    if (width == 1) {
      dxRow[0] = 0;
    } else {
      dxRow[0] = row[1] - row[0];
      for (int32_t x = 1; x < width - 1; ++x) {
        dxRow[x] = row[x + 1] - row[x - 1];
      }
      dxRow[width - 1] = row[width - 1] - row[width - 2];
    }
    for (int32_t x = 0; x < width; ++x) {
      dyRow[x] = below[x] - above[x];
    }
  }
}

void ComputeMagnitude(const int32_t* dx, const int32_t* dy, int32_t width, int32_t height,
                      int32_t* magnitudes) {
  const std::size_t count = PixelCount(width, height);
  for (std::size_t i = 0; i < count; ++i) {
    magnitudes[i] = RoundedMagnitude(dx[i], dy[i]);
  }
}

void ThinByNonMaxima(const int32_t* magnitudes, const int32_t* dx, const int32_t* dy, int32_t width,
                     int32_t height, uint8_t* candidates) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  if (width < 3 || height < 3) {
    std::memset(candidates, 0, count);
    return;
  }
  const std::size_t lastRowStart = static_cast<std::size_t>(height - 1) * width;
  std::memset(candidates, 0, static_cast<std::size_t>(width));
  std::memset(candidates + lastRowStart, 0, static_cast<std::size_t>(width));
  const std::ptrdiff_t stride = width;
  const std::ptrdiff_t up = -stride;
  const std::ptrdiff_t down = stride;
  const std::ptrdiff_t left = -1;
  const std::ptrdiff_t right = 1;
  const std::ptrdiff_t upLeft = -stride - 1;
  const std::ptrdiff_t upRight = -stride + 1;
  const std::ptrdiff_t downLeft = stride - 1;
  const std::ptrdiff_t downRight = stride + 1;
  // The four cases, indexed by 2 * steep + sameSign. Picking the taps from a table rather
  // than by branches keeps the loop free of the mispredictions that noisy gradients cause.
  const InterpolationTaps cases[4] = {
      {upRight, right, downLeft, left},  // |gy| <= |gx|, gx * gy <= 0
      {downRight, right, upLeft, left},  // |gy| <= |gx|, gx * gy > 0
      {upRight, up, downLeft, down},     // |gy| > |gx|, gx * gy <= 0
      {upLeft, up, downRight, down},     // |gy| > |gx|, gx * gy > 0
  };
  for (int32_t y = 1; y < height - 1; ++y) {
    const std::ptrdiff_t rowStart = static_cast<std::ptrdiff_t>(y) * stride;
    candidates[rowStart] = 0;
    candidates[rowStart + width - 1] = 0;
    for (std::ptrdiff_t i = rowStart + 1; i < rowStart + width - 1; ++i) {
      const int32_t magnitude = magnitudes[i];
      const int32_t gx = dx[i];
      const int32_t gy = dy[i];
      const int32_t absX = std::abs(gx);
      const int32_t absY = std::abs(gy);
      const bool steep = absY > absX;
      // |gx|, |gy| <= 255, so the product fits in 32 bits.
      const bool sameSign = gx * gy > 0;
      const InterpolationTaps& taps = cases[2 * steep + sameSign];
      const bool isMaximum =
          IsLocalMaximum(magnitude, absX, absY, magnitudes[i + taps.a], magnitudes[i + taps.b],
                         magnitudes[i + taps.c], magnitudes[i + taps.d]);
      candidates[i] = isMaximum ? kCandidateMark : 0;
    }
  }
}

void LinkStrongEdges(const int32_t* magnitudes, int32_t width, int32_t height, double lowRatio,
                     double highRatio, uint8_t* edges) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  int32_t high = 0;
  int32_t low = 0;
  PickThresholds(magnitudes, width, height, high, low, edges, highRatio, lowRatio);
  // One work list for all strong pixels: it keeps its capacity from one chain to the next.
  std::vector<std::ptrdiff_t> workList;
  for (std::size_t i = 0; i < count; ++i) {
    if (edges[i] == kCandidateMark && magnitudes[i] >= high) {
      edges[i] = kEdgeMark;
      FollowFrom(static_cast<std::ptrdiff_t>(i), low, edges, magnitudes, width, workList);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    edges[i] = edges[i] == kEdgeMark ? kEdgeMark : 0;
  }
}

void PickThresholds(const int32_t* magnitudes, int32_t width, int32_t height, int32_t& high,
                    int32_t& low, const uint8_t* edges, double highRatio, double lowRatio) {
  int32_t bins[kMagnitudeBins] = {};
  const std::size_t count = PixelCount(width, height);
  for (std::size_t i = 0; i < count; ++i) {
    // The unsigned test keeps a magnitude outside the histogram from writing outside it.
    if (edges[i] == kCandidateMark &&
        static_cast<uint32_t>(magnitudes[i]) < static_cast<uint32_t>(kMagnitudeBins)) {
      ++bins[magnitudes[i]];
    }
  }
  const EdgeThresholds thresholds = ThresholdsFromHistogram([&](int32_t m) { return bins[m]; },
                                                            kMagnitudeBins, highRatio, lowRatio);
  high = thresholds.high;
  low = thresholds.low;
}

void FollowWeakEdges(int32_t y, int32_t x, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                     int32_t width) {
  std::vector<std::ptrdiff_t> workList;
  FollowWeakEdges(y, x, low, edges, magnitudes, width, workList);
}

void FollowWeakEdges(int32_t y, int32_t x, int32_t low, uint8_t* edges, const int32_t* magnitudes,
                     int32_t width, std::vector<std::ptrdiff_t>& workList) {
  const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(y) * width + x;
  FollowFrom(start, low, edges, magnitudes, width, workList);
}

}  // namespace tarquel::reference
