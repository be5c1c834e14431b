#include "reference/ByteStages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "imaging/EdgeDetector.h"
#include "imaging/EdgeDetectorCommon.h"
#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel::reference {
namespace {

using edge_detail::PixelCount;
using edge_detail::SmoothRowPixel;
using edge_detail::SumWeights;

// Interior row-pass pixels: count pixels whose taps all lie inside the row, pixel j's first
// tap at source[j]. Each adds its products in tap order from the first one, as the plain pass
// does (0 + p is p); a total of exactly 1 divides nothing away.
TARQUEL_MULTIVERSION
void SmoothRowInterior(const double* __restrict source, int32_t count,
                       const double* __restrict weights, int32_t length, double total,
                       double* __restrict out) {
  if (length == 5) {
    // The detector's own kernel: each pixel's five products summed in registers, in tap
    // order, instead of five passes over the row.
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
    if (total == 1.0) {
      for (int32_t j = 0; j < count; ++j) {
        out[j] = fiveTaps(j);
      }
    } else {
      for (int32_t j = 0; j < count; ++j) {
        out[j] = fiveTaps(j) / total;
      }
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
  if (tapCount == 5 && total == 1.0) {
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
  if (total == 1.0) {
    for (int32_t x = 0; x < width; ++x) {
      out[x] = static_cast<uint8_t>(static_cast<int32_t>(sums[x]));
    }
  } else {
    for (int32_t x = 0; x < width; ++x) {
      out[x] = SmoothedLevel(sums[x], total);
    }
  }
}

// One interior row of the suppression, columns 1 .. width - 2, exactly as ThinByNonMaxima
// computes it: the same neighbours, the same double interpolation and comparisons. The
// neighbours are picked by selects rather than by indexed loads and every test is
// evaluated, so the loop has no branch and runs as vectors; the differences are those of the
// smoothed bytes, central at every interior pixel.
TARQUEL_MULTIVERSION
void ThinRow(const uint16_t* __restrict magnitudeAbove, const uint16_t* __restrict magnitudeRow,
             const uint16_t* __restrict magnitudeBelow, const uint8_t* __restrict above,
             const uint8_t* __restrict row, const uint8_t* __restrict below, int32_t width,
             uint8_t* __restrict out) {
  for (int32_t x = 1; x < width - 1; ++x) {
    const int32_t magnitude = magnitudeRow[x];
    const int32_t gx = row[x + 1] - row[x - 1];
    const int32_t gy = below[x] - above[x];
    const int32_t absX = gx < 0 ? -gx : gx;
    const int32_t absY = gy < 0 ? -gy : gy;
    const bool steep = absY > absX;
    const bool sameSign = gx * gy > 0;
    const int32_t upLeft = magnitudeAbove[x - 1];
    const int32_t up = magnitudeAbove[x];
    const int32_t upRight = magnitudeAbove[x + 1];
    const int32_t left = magnitudeRow[x - 1];
    const int32_t right = magnitudeRow[x + 1];
    const int32_t downLeft = magnitudeBelow[x - 1];
    const int32_t down = magnitudeBelow[x];
    const int32_t downRight = magnitudeBelow[x + 1];
    // The four cases of the suppression: the side toward which the gradient leans (a, c) and
    // the neighbours along the dominant axis (b, d).
    const int32_t a = sameSign ? (steep ? upLeft : downRight) : upRight;
    const int32_t b = steep ? up : right;
    const int32_t c = sameSign ? (steep ? downRight : upLeft) : downLeft;
    const int32_t d = steep ? down : left;
    const bool isMaximum = IsLocalMaximum(magnitude, absX, absY, a, b, c, d);
    out[x] = isMaximum ? kCandidateMark : 0;
  }
}

// Candidate counts per magnitude, in four interleaved copies so that neighbouring pixels of
// one magnitude do not wait on each other's increments; the last bin takes the magnitudes
// that the histogram leaves out.
class HistogramGatherer {
 public:
  static constexpr int32_t kCopies = 4;
  static constexpr int32_t kBins = kMagnitudeBins + 1;

  void AddRow(const uint16_t* magnitudes, const uint8_t* candidates, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t magnitude = std::min<int32_t>(magnitudes[x], kMagnitudeBins);
      counts_[x % kCopies][magnitude] += candidates[x] == kCandidateMark;
    }
    pending_ += width;
    // Flushes long before a 32-bit count could overflow.
    if (pending_ > (int64_t{1} << 30)) {
      Flush();
    }
  }
  void Flush() {
    for (auto& copy : counts_) {
      for (int32_t m = 0; m < kMagnitudeBins; ++m) {
        total_[m] += copy[m];
        copy[m] = 0;
      }
    }
    pending_ = 0;
  }
  void Store(MagnitudeHistogram& histogram) {
    Flush();
    histogram.assign(total_.begin(), total_.end());
  }

 private:
  std::array<std::array<uint32_t, kBins>, kCopies> counts_{};
  std::array<int64_t, kMagnitudeBins> total_{};
  int64_t pending_ = 0;
};

// The states of the edge image while the candidates are linked: a candidate at or above
// high, one at or above low only, and kEdgeMark for a pixel already on an edge (or one that
// was 255 on entry, which is kept but not followed through); everything else is 0.
constexpr uint8_t kWeakCandidate = 1;
constexpr uint8_t kStrongCandidate = 2;

TARQUEL_MULTIVERSION
void ClassifyCandidates(const uint16_t* __restrict magnitudes, std::size_t count, int32_t high,
                        int32_t low, uint8_t* __restrict edges) {
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t magnitude = magnitudes[i];
    const uint8_t candidate = magnitude >= high  ? kStrongCandidate
                              : magnitude >= low ? kWeakCandidate
                                                 : uint8_t{0};
    edges[i] = edges[i] == kCandidateMark ? candidate
               : edges[i] == kEdgeMark    ? kEdgeMark
                                          : uint8_t{0};
  }
}

// Marks kEdgeMark on start and on every candidate reachable from it through candidates; the
// states already say which candidates are at or above low, so only the edge bytes are read.
// A strong candidate met on the way is marked too, which its own start would have done.
// Whether a neighbour is taken is data that no branch predictor guesses well, so every
// neighbour is written back (marked or as it was) and pushed, and the top of the work list
// only moves past the ones taken. The list keeps room for the eight pushes of one pixel.
void FollowFrom(std::ptrdiff_t start, uint8_t* edges, std::ptrdiff_t stride,
                std::vector<std::ptrdiff_t>& workList) {
  const std::ptrdiff_t neighbourOffsets[8] = {1,  stride + 1,  stride,  stride - 1,
                                              -1, -stride - 1, -stride, -stride + 1};
  constexpr std::size_t kNeighbours = 8;
  if (workList.size() < 2 * kNeighbours) {
    workList.resize(2 * kNeighbours);
  }
  edges[start] = kEdgeMark;
  workList[0] = start;
  std::size_t top = 1;
  while (top > 0) {
    const std::ptrdiff_t pixel = workList[--top];
    if (workList.size() - top < kNeighbours) {
      workList.resize(2 * workList.size());
    }
    std::ptrdiff_t* stack = workList.data();
    for (const std::ptrdiff_t offset : neighbourOffsets) {
      const std::ptrdiff_t neighbour = pixel + offset;
      const uint8_t state = edges[neighbour];
      const bool taken = static_cast<uint8_t>(state - kWeakCandidate) < 2;
      edges[neighbour] = taken ? kEdgeMark : state;
      stack[top] = neighbour;
      top += taken;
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

void ThinByNonMaximaBytes(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                          int32_t height, uint8_t* candidates, MagnitudeHistogram& histogram) {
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
  const auto gatherer = std::make_unique<HistogramGatherer>();
  for (int32_t y = 1; y < height - 1; ++y) {
    const std::ptrdiff_t rowStart = y * stride;
    const uint8_t* row = smoothed + rowStart;
    const uint16_t* magnitudeRow = magnitudes + rowStart;
    uint8_t* out = candidates + rowStart;
    out[0] = 0;
    out[width - 1] = 0;
    ThinRow(magnitudeRow - stride, magnitudeRow, magnitudeRow + stride, row - stride, row,
            row + stride, width, out);
    gatherer->AddRow(magnitudeRow, out, width);
  }
  gatherer->Store(histogram);
}

void LinkStrongEdgesBytes(const uint16_t* magnitudes, int32_t width, int32_t height,
                          double lowRatio, double highRatio, const MagnitudeHistogram& histogram,
                          uint8_t* edges, std::vector<std::ptrdiff_t>& workList) {
  const std::size_t count = PixelCount(width, height);
  if (count == 0) {
    return;
  }
  int32_t high = 0;
  int32_t low = 0;
  PickThresholdsFromHistogram(histogram, highRatio, lowRatio, high, low);
  ClassifyCandidates(magnitudes, count, high, low, edges);
  // The edge set does not depend on the order of the starts: it is every candidate at or
  // above low that is connected to a strong one. memchr finds the next start a vector at a
  // time.
  uint8_t* const end = edges + count;
  for (uint8_t* next = edges; next < end;) {
    next = static_cast<uint8_t*>(std::memchr(next, kStrongCandidate, end - next));
    if (next == nullptr) {
      break;
    }
    FollowFrom(next - edges, edges, width, workList);
    ++next;
  }
  KeepEdgeMarks(edges, count);
}

void LinkStrongEdgesBytes(const uint16_t* magnitudes, int32_t width, int32_t height,
                          double lowRatio, double highRatio, const MagnitudeHistogram& histogram,
                          uint8_t* edges) {
  std::vector<std::ptrdiff_t> workList;
  LinkStrongEdgesBytes(magnitudes, width, height, lowRatio, highRatio, histogram, edges, workList);
}

}  // namespace tarquel::reference
