#include "imaging/ByteFireMeasures.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__) && defined(__x86_64__)
#define TARQUEL_BYTE_SUMS_SSE2 1
#include <emmintrin.h>
#endif

#include "imaging/Rules.h"

namespace tarquel {
namespace {

// The sum of a row's bytes modulo 2^32, which is what the grid's 32-bit sums of the same
// values come to.
uint32_t RowSum(const uint8_t* row, int32_t width) {
  return static_cast<uint32_t>(SumOfBytes(row, static_cast<std::size_t>(std::max(width, 0))));
}

int32_t BandCount(const uint8_t* image, int32_t width, int32_t firstRow, int32_t endRow) {
  int32_t total = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    total =
        WrappingSum(total, FireMaskRowCount(image + static_cast<std::size_t>(y) * width, width));
  }
  return total;
}

#if defined(TARQUEL_BYTE_SUMS_SSE2)
// The two 64-bit lane sums of a psadbw accumulator.
uint64_t LaneTotal(__m128i sums) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

int64_t CountRun(const uint8_t* image, std::size_t count) {
  int64_t set = 0;
  std::size_t i = 0;
#if defined(TARQUEL_BYTE_SUMS_SSE2)
  // A byte comparison gives 255 where the cell is 255, and psadbw sums those; the sum over 255
  // is the count.
  const __m128i zero = _mm_setzero_si128();
  const __m128i mark = _mm_set1_epi8(static_cast<char>(kEdgeMark));
  __m128i sums = zero;
  for (; i + 16 <= count; i += 16) {
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_cmpeq_epi8(cells, mark), zero));
  }
  set = static_cast<int64_t>(LaneTotal(sums) / kEdgeMark);
#endif
  for (; i < count; ++i) {
    set += image[i] == kEdgeMark;
  }
  return set;
}

}  // namespace

int32_t FireMaskRowCount(const uint8_t* row, int32_t width) {
  return static_cast<int32_t>(RowSum(row, width)) / kCellsPerCount;
}

uint64_t SumOfBytes(const uint8_t* bytes, std::size_t count) {
  uint64_t sum = 0;
  std::size_t i = 0;
#if defined(TARQUEL_BYTE_SUMS_SSE2)
  // One psadbw adds sixteen bytes into two 64-bit lanes; the compilers widen a plain byte sum
  // to 32-bit lanes instead, several instructions per vector. Two accumulators keep two adds
  // in flight.
  const __m128i zero = _mm_setzero_si128();
  __m128i first = zero;
  __m128i second = zero;
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
    first = _mm_add_epi64(first, _mm_sad_epu8(a, zero));
    second = _mm_add_epi64(second, _mm_sad_epu8(b, zero));
  }
  sum = LaneTotal(_mm_add_epi64(first, second));
#endif
  for (; i < count; ++i) {
    sum += bytes[i];
  }
  return sum;
}

int32_t MeasureFireMaskBytes(const uint8_t* mask, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return BandCount(mask, width, 0, height);
}

ShapeEvidence ExamineFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height) {
  width = std::max(width, int32_t{0});
  if (height < kFewestShapeRows) {
    return TooShortShapeEvidence(width, std::max(height, int32_t{0}));
  }
  const ShapeRows rows = ShapeRowsOf(height);
  const auto row = [&](int32_t y) { return edges + static_cast<std::size_t>(y) * width; };
  return JudgeFlameShape(width, height, BandCount(edges, width, 0, rows.topEnd),
                         BandCount(edges, width, rows.bottomBegin, height),
                         ScanEdgeRow(row(rows.upperRow), width, rows.upperRow),
                         ScanEdgeRow(row(rows.lowerRow), width, rows.lowerRow));
}

int32_t TestFlameShapeBytes(const uint8_t* edges, int32_t width, int32_t height) {
  return ExamineFlameShapeBytes(edges, width, height).Verdict();
}

int64_t CountSetBytes(const uint8_t* image, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return CountRun(image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

}  // namespace tarquel
