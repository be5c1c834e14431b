#include "reference/ByteStages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "edge/FastSmoothing.h"
#include "edge/KernelParts.h"
#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel::reference {
namespace {

using edge_detail::PixelCount;

using edge_detail::GatherSuppressionInputs;
using edge_detail::IsMaximumInDoubles;

// One interior row of the suppression, columns 1 .. width - 2, exactly as ThinByNonMaxima
// computes it: the same neighbours, the same double interpolation and comparisons. The
// neighbours are picked by selects rather than by indexed loads and every test is evaluated
// (edge/KernelParts.h), so the loop has no branch and runs as vectors; the differences
// are those of the smoothed bytes, central at every interior pixel.
// Aligned to a cache line, so that the placement of its long hot loop, which moves its time by
// a tenth, does not change with the code linked around it. Clang takes no alignment beside
// target_clones; its builds are the fuzzers', which are not timed.
#if defined(__clang__)
#define TARQUEL_CACHE_LINE_ALIGNED
#else
#define TARQUEL_CACHE_LINE_ALIGNED __attribute__((aligned(64)))
#endif
TARQUEL_MULTIVERSION
TARQUEL_CACHE_LINE_ALIGNED
void ThinRow(const uint16_t* __restrict magnitudeAbove, const uint16_t* __restrict magnitudeRow,
             const uint16_t* __restrict magnitudeBelow, const uint8_t* __restrict above,
             const uint8_t* __restrict row, const uint8_t* __restrict below, int32_t width,
             uint8_t* __restrict out) {
  for (int32_t x = 1; x < width - 1; ++x) {
    const bool isMaximum = IsMaximumInDoubles(GatherSuppressionInputs(
        magnitudeAbove, magnitudeRow, magnitudeBelow, above, row, below, x));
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
  // The row walker's smoother with only the divisions by exactly 1 left out: the loops this
  // stage always ran, without the short forms that replaced its divisions.
  const auto scratch = std::make_unique_for_overwrite<double[]>(FastSmoothingScratch(width, sigma));
  FastRowSmoother smoother(width, height, sigma, scratch.get(), SmoothingDivisions::kOnlyByOne);
  const std::size_t rowSize = static_cast<std::size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    smoother.SmoothRow(image, y, smoothed + y * rowSize);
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
