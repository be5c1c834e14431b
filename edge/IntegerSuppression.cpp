#include "edge/IntegerSuppression.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <vector>

#include "edge/KernelParts.h"
#include "imaging/Multiversion.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARQUEL_NO_MULTIVERSION)
#include <immintrin.h>
#endif

namespace tarquel {
namespace {

using edge_detail::GatherSuppressionInputs;
using edge_detail::IsMaximumInDoubles;
using edge_detail::SuppressionInputs;

// Columns xBegin .. xEnd - 1 of one interior row. A pixel is a candidate when m * l exceeds both
// multiplied-out sides; where it equals one side and is not below the other, the outcome is
// left to the double formula and the pixel is flagged in ties.
TARQUEL_MULTIVERSION
void DecideRow(const uint16_t* __restrict magnitudeAbove, const uint16_t* __restrict magnitudeRow,
               const uint16_t* __restrict magnitudeBelow, const uint8_t* __restrict above,
               const uint8_t* __restrict row, const uint8_t* __restrict below, int32_t xBegin,
               int32_t xEnd, uint8_t* __restrict out, uint8_t* __restrict ties) {
  for (int32_t x = xBegin; x < xEnd; ++x) {
    const SuppressionInputs in =
        GatherSuppressionInputs(magnitudeAbove, magnitudeRow, magnitudeBelow, above, row, below, x);
    // Magnitudes below 2^16 and differences up to 255: every product fits in 32 bits.
    const int32_t scaled = in.magnitude * in.larger;
    const int32_t rest = in.larger - in.smaller;
    const int32_t overOne = scaled - (in.smaller * in.a + rest * in.b);
    const int32_t overOther = scaled - (in.smaller * in.c + rest * in.d);
    const bool counts = (in.magnitude != 0) & (in.larger != 0);
    const bool notBelow = (overOne >= 0) & (overOther >= 0);
    // With the smaller difference 0 or equal to the larger, the weight is 0 or 1 and the
    // doubles interpolate exactly (b or a itself), so the integers decide their ties too.
    const bool exactWeight = (in.smaller == 0) | (in.smaller == in.larger);
    const bool tied = ((overOne == 0) | (overOther == 0)) & !exactWeight;
    out[x] = (counts & notBelow & !tied) ? kCandidateMark : 0;
    ties[x] = static_cast<uint8_t>(counts & notBelow & tied);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARQUEL_NO_MULTIVERSION)
#define TARQUEL_SUPPRESSION_AVX2 1

// The largest magnitude DecideRowAvx2 takes: the differences of two magnitudes then fit in 16
// bits, and l * (m - b) - s * (a - b) in 32.
constexpr int32_t kAvx2MagnitudeLimit = 16383;

#define TARQUEL_AVX2 __attribute__((target("avx2"), always_inline)) inline

TARQUEL_AVX2 __m256i LoadBytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
TARQUEL_AVX2 __m256i LoadWords(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TARQUEL_AVX2 __m256i Select(__m256i mask, __m256i ifSet, __m256i ifClear) {
  return _mm256_blendv_epi8(ifClear, ifSet, mask);
}
// l * (m - b) - s * (a - b) per lane, saturated to 16 bits (sign and zero are kept).
TARQUEL_AVX2 __m256i Excess(__m256i l, __m256i negativeS, __m256i mMinusB, __m256i aMinusB) {
  const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(l, negativeS),
                                        _mm256_unpacklo_epi16(mMinusB, aMinusB));
  const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(l, negativeS),
                                         _mm256_unpackhi_epi16(mMinusB, aMinusB));
  return _mm256_packs_epi32(low, high);
}
// Sixteen 16-bit masks as sixteen byte masks, in order.
TARQUEL_AVX2 __m128i ToBytes(__m256i mask) {
  return _mm_packs_epi16(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
}

// For each mask of eight 16-bit lanes, the byte shuffle that packs the set lanes to the front.
struct LanePacking {
  uint8_t shuffles[256][16];
  constexpr LanePacking() : shuffles() {
    for (int32_t mask = 0; mask < 256; ++mask) {
      int32_t next = 0;
      for (int32_t lane = 0; lane < 8; ++lane) {
        if ((mask >> lane) & 1) {
          shuffles[mask][next++] = static_cast<uint8_t>(2 * lane);
          shuffles[mask][next++] = static_cast<uint8_t>(2 * lane + 1);
        }
      }
      while (next < 16) {
        shuffles[mask][next++] = 0x80;
      }
    }
  }
};
constexpr LanePacking kLanePacking;

// Appends the lanes of words whose bit is set in mask (eight lanes) to picked; writes sixteen
// bytes whatever the count.
TARQUEL_AVX2 int32_t PackLanes(__m128i words, uint32_t mask, uint16_t* picked) {
  const __m128i shuffle =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanePacking.shuffles[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(picked), _mm_shuffle_epi8(words, shuffle));
  return __builtin_popcount(mask);
}

// Four of sixteen 16-bit lanes (quad 0 the lowest) as doubles.
TARQUEL_AVX2 __m256d QuadOfLanes(__m256i words, int32_t quad) {
  const __m128i half =
      quad < 2 ? _mm256_castsi256_si128(words) : _mm256_extracti128_si256(words, 1);
  const __m128i four = (quad & 1) != 0 ? _mm_srli_si128(half, 8) : half;
  return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(four));
}

// The tied lanes of tieBits decided by the rule itself (IsLocalMaximum), four lanes at a time
// in doubles: the same quotient, products, sums and comparisons as the scalar rule. Returns the
// lanes that are candidates.
TARQUEL_AVX2 uint32_t DecideTiesInDoubles(uint32_t tieBits, __m256i magnitude, __m256i larger,
                                          __m256i smaller, __m256i a, __m256i b, __m256i c,
                                          __m256i d) {
  // The rule's divisor of 1 for a zero gradient, which only lanes that are not ties have.
  const __m256i divisor = _mm256_max_epi16(larger, _mm256_set1_epi16(1));
  const __m256d one = _mm256_set1_pd(1.0);
  uint32_t maxima = 0;
  for (int32_t quad = 0; quad < 4; ++quad) {
    if (((tieBits >> (4 * quad)) & 0xF) == 0) {
      continue;
    }
    const __m256d weight = _mm256_div_pd(QuadOfLanes(smaller, quad), QuadOfLanes(divisor, quad));
    const __m256d rest = _mm256_sub_pd(one, weight);
    const __m256d oneSide = _mm256_add_pd(_mm256_mul_pd(weight, QuadOfLanes(a, quad)),
                                          _mm256_mul_pd(rest, QuadOfLanes(b, quad)));
    const __m256d otherSide = _mm256_add_pd(_mm256_mul_pd(weight, QuadOfLanes(c, quad)),
                                            _mm256_mul_pd(rest, QuadOfLanes(d, quad)));
    const __m256d m = QuadOfLanes(magnitude, quad);
    const __m256d notBelow = _mm256_and_pd(_mm256_cmp_pd(m, oneSide, _CMP_GE_OQ),
                                           _mm256_cmp_pd(m, otherSide, _CMP_GE_OQ));
    maxima |= static_cast<uint32_t>(_mm256_movemask_pd(notBelow)) << (4 * quad);
  }
  return maxima & tieBits;
}

// Sixteen lane bits as sixteen byte masks, in order.
TARQUEL_AVX2 __m128i BitsToBytes(uint32_t bits) {
  const __m128i spread =
      _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(bits)),
                       _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m128i laneBits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(spread, laneBits), laneBits);
}

// DecideRow sixteen pixels at a time in 16-bit lanes, for rows whose magnitudes are at most
// kAvx2MagnitudeLimit: m * l against s * a + (l - s) * b is l * (m - b) against s * (a - b),
// both products summed in one multiply-add into 32 bits; the ties go to the rule's doubles in
// the same registers (DecideTiesInDoubles), so ties is left alone. The magnitudes of its
// candidates are appended to picked, from picked[pickedCount] on, in order. Returns the
// first column it left to DecideRow.
__attribute__((target("avx2"))) int32_t DecideRowAvx2(
    const uint16_t* magnitudeAbove, const uint16_t* magnitudeRow, const uint16_t* magnitudeBelow,
    const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
    bool magnitudeCodes, uint8_t* out, uint16_t* picked, int32_t& pickedCount) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i candidateMark = _mm_set1_epi8(static_cast<char>(kCandidateMark));
  int32_t x = 1;
  for (; x + 16 <= width - 1; x += 16) {
    const __m256i gx = _mm256_sub_epi16(LoadBytes(row + x + 1), LoadBytes(row + x - 1));
    const __m256i gy = _mm256_sub_epi16(LoadBytes(below + x), LoadBytes(above + x));
    const __m256i absX = _mm256_abs_epi16(gx);
    const __m256i absY = _mm256_abs_epi16(gy);
    const __m256i steep = _mm256_cmpgt_epi16(absY, absX);
    const __m256i sameSign = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi16(gx, zero), _mm256_cmpgt_epi16(gy, zero)),
        _mm256_and_si256(_mm256_cmpgt_epi16(zero, gx), _mm256_cmpgt_epi16(zero, gy)));
    const __m256i upLeft = LoadWords(magnitudeAbove + x - 1);
    const __m256i up = LoadWords(magnitudeAbove + x);
    const __m256i upRight = LoadWords(magnitudeAbove + x + 1);
    const __m256i left = LoadWords(magnitudeRow + x - 1);
    const __m256i magnitude = LoadWords(magnitudeRow + x);
    const __m256i right = LoadWords(magnitudeRow + x + 1);
    const __m256i downLeft = LoadWords(magnitudeBelow + x - 1);
    const __m256i down = LoadWords(magnitudeBelow + x);
    const __m256i downRight = LoadWords(magnitudeBelow + x + 1);
    const __m256i a = Select(sameSign, Select(steep, upLeft, downRight), upRight);
    const __m256i b = Select(steep, up, right);
    const __m256i c = Select(sameSign, Select(steep, downRight, upLeft), downLeft);
    const __m256i d = Select(steep, down, left);
    const __m256i larger = _mm256_max_epi16(absX, absY);
    const __m256i smaller = _mm256_min_epi16(absX, absY);
    const __m256i negativeSmaller = _mm256_sub_epi16(zero, smaller);
    const __m256i overOne =
        Excess(larger, negativeSmaller, _mm256_sub_epi16(magnitude, b), _mm256_sub_epi16(a, b));
    const __m256i overOther =
        Excess(larger, negativeSmaller, _mm256_sub_epi16(magnitude, d), _mm256_sub_epi16(c, d));
    const __m256i excluded =
        _mm256_or_si256(_mm256_cmpeq_epi16(magnitude, zero), _mm256_cmpeq_epi16(larger, zero));
    const __m256i below0 =
        _mm256_or_si256(_mm256_cmpgt_epi16(zero, overOne), _mm256_cmpgt_epi16(zero, overOther));
    const __m256i tiedSides =
        _mm256_or_si256(_mm256_cmpeq_epi16(overOne, zero), _mm256_cmpeq_epi16(overOther, zero));
    const __m256i exactWeight =
        _mm256_or_si256(_mm256_cmpeq_epi16(smaller, zero), _mm256_cmpeq_epi16(smaller, larger));
    const __m256i tied = _mm256_andnot_si256(exactWeight, tiedSides);
    const __m256i considered =
        _mm256_andnot_si256(_mm256_or_si256(excluded, below0), _mm256_set1_epi16(-1));
    const __m256i candidate = _mm256_andnot_si256(tied, considered);
    const __m256i tie = _mm256_and_si256(tied, considered);
    __m128i candidateBytes = ToBytes(candidate);
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(candidateBytes));
    const uint32_t tieBits = static_cast<uint32_t>(_mm_movemask_epi8(ToBytes(tie)));
    if (tieBits != 0) {
      const uint32_t maxima = DecideTiesInDoubles(tieBits, magnitude, larger, smaller, a, b, c, d);
      bits |= maxima;
      candidateBytes = _mm_or_si128(candidateBytes, BitsToBytes(maxima));
    }
    const __m128i marks = magnitudeCodes ? _mm_packus_epi16(_mm256_castsi256_si128(magnitude),
                                                            _mm256_extracti128_si256(magnitude, 1))
                                         : candidateMark;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(candidateBytes, marks));
    pickedCount += PackLanes(_mm256_castsi256_si128(magnitude), bits & 0xFF, picked + pickedCount);
    pickedCount +=
        PackLanes(_mm256_extracti128_si256(magnitude, 1), bits >> 8, picked + pickedCount);
  }
  return x;
}

#endif

}  // namespace

IntegerRowSuppressor::IntegerRowSuppressor(int32_t width)
    : width_(std::max(width, 0)),
#ifdef TARQUEL_SUPPRESSION_AVX2
      avx2_(__builtin_cpu_supports("avx2") != 0),
#else
      avx2_(false),
#endif
      ties_(static_cast<std::size_t>(width_), 0),
      picked_(static_cast<std::size_t>(width_) + 16) {
#ifdef TARQUEL_SUPPRESSION_AVX2
  static_assert(kSmallMagnitudeLimit == kAvx2MagnitudeLimit);
#endif
}

void IntegerRowSuppressor::ThinRow(const uint16_t* magnitudeAbove, const uint16_t* magnitudeRow,
                                   const uint16_t* magnitudeBelow, const uint8_t* above,
                                   const uint8_t* row, const uint8_t* below, bool smallMagnitudes,
                                   bool magnitudeCodes, uint8_t* out) {
  const int32_t width = width_;
  assert(width >= 3 && "a row with an interior");
  out[0] = 0;
  out[width - 1] = 0;
  int32_t firstLeft = 1;
  // The candidates' magnitudes are gathered in picked, without a branch, and counted after.
  uint16_t* picked = picked_.data();
  int32_t count = 0;
#ifdef TARQUEL_SUPPRESSION_AVX2
  if (avx2_ && smallMagnitudes) {
    firstLeft = DecideRowAvx2(magnitudeAbove, magnitudeRow, magnitudeBelow, above, row, below,
                              width, magnitudeCodes, out, picked, count);
  }
#else
  (void)smallMagnitudes;
#endif
  DecideRow(magnitudeAbove, magnitudeRow, magnitudeBelow, above, row, below, firstLeft, width - 1,
            out, ties_.data());
  // The columns DecideRow decided: their ties by the rule's doubles, then all of them gathered
  // and coded.
  uint8_t* const tiesEnd = ties_.data() + width - 1;
  for (uint8_t* tie = ties_.data() + firstLeft; tie < tiesEnd; ++tie) {
    tie = static_cast<uint8_t*>(std::memchr(tie, 1, static_cast<std::size_t>(tiesEnd - tie)));
    if (tie == nullptr) {
      break;
    }
    *tie = 0;
    const int32_t x = static_cast<int32_t>(tie - ties_.data());
    const SuppressionInputs in =
        GatherSuppressionInputs(magnitudeAbove, magnitudeRow, magnitudeBelow, above, row, below, x);
    out[x] = IsMaximumInDoubles(in) ? kCandidateMark : 0;
  }
  for (int32_t x = firstLeft; x < width - 1; ++x) {
    const bool candidate = out[x] == kCandidateMark;
    picked[count] = magnitudeRow[x];
    count += candidate;
    if (magnitudeCodes) {
      out[x] = candidate ? MagnitudeCode(magnitudeRow[x]) : 0;
    }
  }
  // Counted in four copies taken in turn, so that candidates of one magnitude in a row do not
  // wait on each other's increments. The last bin takes the magnitudes past the histogram.
  int32_t i = 0;
  for (; i + kCopies <= count; i += kCopies) {
    for (int32_t copy = 0; copy < kCopies; ++copy) {
      counts_[copy][std::min<int32_t>(picked[i + copy], kMagnitudeBins)] += 1;
    }
  }
  for (; i < count; ++i) {
    counts_[0][std::min<int32_t>(picked[i], kMagnitudeBins)] += 1;
  }
}

void IntegerRowSuppressor::AddTo(int64_t* histogram) const {
  for (const auto& copy : counts_) {
    for (int32_t m = 0; m < kMagnitudeBins; ++m) {
      histogram[m] += copy[m];
    }
  }
}

}  // namespace tarquel
