#include "edge/BitPlaneHysteresis.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/Rules.h"

namespace tarquel {
namespace {

constexpr int32_t kWordBits = 64;

int32_t WordsPerRow(int32_t width) {
  return (width + kWordBits - 1) / kWordBits;
}

// Pixel x of a row is bit x % 64 of word x / 64; the bits past the width stay 0 in both planes.
// One row of the planes: linkable (the candidates at or above low or high, which an edge may
// pass through or start from) and edge (the edge pixels found so far, seeded with the
// candidates at or above high). The first and last column are left out.
void PackRow(const uint16_t* __restrict magnitudes, const uint8_t* __restrict edges, int32_t width,
             int32_t high, int32_t low, uint64_t* __restrict linkable, uint64_t* __restrict edge) {
  const int32_t words = WordsPerRow(width);
  int32_t k = 0;
#if defined(__SSE2__)
  // Sixteen pixels at a time: m >= t is (t - m saturated at 0) == 0 in unsigned 16 bits, for a
  // threshold clamped to 0..65535; one above 65535 admits nothing.
  const __m128i mark = _mm_set1_epi8(static_cast<char>(kCandidateMark));
  const __m128i zero = _mm_setzero_si128();
  const auto threshold = [](int32_t t) {
    return _mm_set1_epi16(static_cast<short>(std::clamp(t, 0, 65535)));
  };
  const __m128i lowLevel = threshold(low);
  const __m128i highLevel = threshold(high);
  const __m128i lowAdmits = low > 65535 ? zero : _mm_set1_epi8(-1);
  const __m128i highAdmits = high > 65535 ? zero : _mm_set1_epi8(-1);
  for (; k < width / kWordBits; ++k) {
    uint64_t link = 0;
    uint64_t strong = 0;
    for (int32_t part = 0; part < 4; ++part) {
      const int32_t x = k * kWordBits + 16 * part;
      const __m128i candidate =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(edges + x)), mark);
      const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitudes + x));
      const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitudes + x + 8));
      const auto atLeast = [&](__m128i level, __m128i admits) {
        const __m128i low8 = _mm_cmpeq_epi16(_mm_subs_epu16(level, m0), zero);
        const __m128i high8 = _mm_cmpeq_epi16(_mm_subs_epu16(level, m1), zero);
        return _mm_and_si128(_mm_packs_epi16(low8, high8), admits);
      };
      const __m128i strongHere = _mm_and_si128(candidate, atLeast(highLevel, highAdmits));
      const __m128i linkHere =
          _mm_or_si128(strongHere, _mm_and_si128(candidate, atLeast(lowLevel, lowAdmits)));
      link |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(linkHere)))
              << (16 * part);
      strong |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(strongHere)))
                << (16 * part);
    }
    linkable[k] = link;
    edge[k] = strong;
  }
#endif
  for (; k < words; ++k) {
    const int32_t begin = k * kWordBits;
    const int32_t bits = std::min(kWordBits, width - begin);
    uint64_t link = 0;
    uint64_t strong = 0;
    for (int32_t i = 0; i < bits; ++i) {
      const bool candidate = edges[begin + i] == kCandidateMark;
      const int32_t magnitude = magnitudes[begin + i];
      link |= static_cast<uint64_t>(candidate & ((magnitude >= low) | (magnitude >= high))) << i;
      strong |= static_cast<uint64_t>(candidate & (magnitude >= high)) << i;
    }
    linkable[k] = link;
    edge[k] = strong;
  }
  const uint64_t keep0 = ~uint64_t{1};
  const uint64_t keepLast = ~(uint64_t{1} << ((width - 1) % kWordBits));
  linkable[0] &= keep0;
  edge[0] &= keep0;
  linkable[words - 1] &= keepLast;
  edge[words - 1] &= keepLast;
}

// PackRow from a row of magnitude codes, for thresholds of at most 255, clearing the codes.
void PackCodedRow(uint8_t* __restrict codes, int32_t width, int32_t high, int32_t low,
                  uint64_t* __restrict linkable, uint64_t* __restrict edge) {
  const int32_t words = WordsPerRow(width);
  // A code is on a candidate when it is not 0; at or above low when so or low is 0.
  const int32_t lowCode = std::max(low, 1);
  const int32_t highCode = std::max(high, 1);
  int32_t k = 0;
#if defined(__SSE2__)
  // m >= t for unsigned bytes is max(m, t) == m.
  const __m128i lowLevel = _mm_set1_epi8(static_cast<char>(lowCode));
  const __m128i highLevel = _mm_set1_epi8(static_cast<char>(highCode));
  const __m128i zero = _mm_setzero_si128();
  for (; k < width / kWordBits; ++k) {
    uint64_t link = 0;
    uint64_t strong = 0;
    for (int32_t part = 0; part < 4; ++part) {
      uint8_t* at = codes + k * kWordBits + 16 * part;
      const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i atLow = _mm_cmpeq_epi8(_mm_max_epu8(code, lowLevel), code);
      const __m128i atHigh = _mm_cmpeq_epi8(_mm_max_epu8(code, highLevel), code);
      link |= static_cast<uint64_t>(
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(atLow, atHigh))))
              << (16 * part);
      strong |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(atHigh)))
                << (16 * part);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), zero);
    }
    linkable[k] = link;
    edge[k] = strong;
  }
#endif
  for (; k < words; ++k) {
    const int32_t begin = k * kWordBits;
    const int32_t bits = std::min(kWordBits, width - begin);
    uint64_t link = 0;
    uint64_t strong = 0;
    for (int32_t i = 0; i < bits; ++i) {
      const int32_t code = codes[begin + i];
      link |= static_cast<uint64_t>((code >= lowCode) | (code >= highCode)) << i;
      strong |= static_cast<uint64_t>(code >= highCode) << i;
      codes[begin + i] = 0;
    }
    linkable[k] = link;
    edge[k] = strong;
  }
  const uint64_t keep0 = ~uint64_t{1};
  const uint64_t keepLast = ~(uint64_t{1} << ((width - 1) % kWordBits));
  linkable[0] &= keep0;
  edge[0] &= keep0;
  linkable[words - 1] &= keepLast;
  edge[words - 1] &= keepLast;
}

// The row's bits and their left and right neighbours: the 3-wide dilation of one row.
inline uint64_t Dilate3(const uint64_t* row, int32_t k, int32_t words) {
  const uint64_t word = row[k];
  const uint64_t fromLower = k > 0 ? row[k - 1] >> 63 : 0;
  const uint64_t fromHigher = k + 1 < words ? row[k + 1] << 63 : 0;
  return word | (word << 1) | fromLower | (word >> 1) | fromHigher;
}

// The bits of through reached from seeds toward lower bits, within one word: a shift fill in
// doubling steps, which reaches 63 bits in six.
inline uint64_t FillDownWord(uint64_t seeds, uint64_t through) {
  uint64_t filled = seeds;
  filled |= through & (filled >> 1);
  through &= through >> 1;
  filled |= through & (filled >> 2);
  through &= through >> 2;
  filled |= through & (filled >> 4);
  through &= through >> 4;
  filled |= through & (filled >> 8);
  through &= through >> 8;
  filled |= through & (filled >> 16);
  through &= through >> 16;
  filled |= through & (filled >> 32);
  return filled;
}

// Every bit of mask horizontally connected through mask to a bit of seeds (seeds within mask),
// written into edge: toward higher bits by an addition, whose carry runs from the lowest seed
// of each run to the run's top; toward lower bits by FillDownWord. Both carry across the row's
// words. Returns whether the row changed.
bool FillRuns(const uint64_t* __restrict mask, uint64_t* __restrict seeds, int32_t words,
              uint64_t* __restrict edge) {
  uint64_t carry = 0;
  for (int32_t k = 0; k < words; ++k) {
    const uint64_t m = mask[k];
    const uint64_t x = seeds[k];
    const uint64_t sum = m + x;
    const uint64_t withCarry = sum + carry;
    carry = static_cast<uint64_t>(sum < m) | static_cast<uint64_t>(withCarry < sum);
    seeds[k] = ((withCarry ^ m) & m) | x;
  }
  // Each word is filled on its own first, so that the words do not wait on each other; a run
  // that goes on from bit 0 of one word into bit 63 of the next lower one, not yet filled
  // there, is then carried by filling that word again.
  for (int32_t k = 0; k < words; ++k) {
    seeds[k] = FillDownWord(seeds[k], mask[k]);
  }
  bool changed = false;
  uint64_t fromAbove = 0;
  for (int32_t k = words - 1; k >= 0; --k) {
    uint64_t filled = seeds[k];
    const uint64_t top = uint64_t{1} << 63;
    if ((fromAbove != 0) & ((mask[k] & ~filled & top) != 0)) {
      filled = FillDownWord(filled | top, mask[k]);
    }
    fromAbove = filled & 1;
    changed |= filled != edge[k];
    edge[k] = filled;
  }
  return changed;
}

// The bit planes of one linking (the linkable plane's rows, then the edge plane's) and the
// rows a sweep must still visit: a row is visited when
// it or a neighbour changed since its last visit.
class PlaneSweeper {
 public:
  PlaneSweeper(uint64_t* planes, int32_t width, int32_t height)
      : words_(WordsPerRow(width)),
        height_(height),
        linkable_(planes),
        edge_(planes + static_cast<std::size_t>(height) * words_),
        seeds_(static_cast<std::size_t>(words_)),
        pending_(static_cast<std::size_t>(height), 0) {}

  uint64_t* LinkableRow(int32_t y) { return linkable_ + static_cast<std::size_t>(y) * words_; }
  uint64_t* EdgeRow(int32_t y) { return edge_ + static_cast<std::size_t>(y) * words_; }

  void MarkAllInterior() {
    for (int32_t y = 1; y < height_ - 1; ++y) {
      Mark(y);
    }
  }
  bool Settled() const { return pendingCount_ == 0; }

  // One sweep, downward for an even number, upward for an odd one: a row changed on the way
  // marks the next row, which this sweep reaches, and the previous one, which the next sweep
  // reaches.
  void Sweep(int32_t number) {
    if (number % 2 == 0) {
      for (int32_t y = 1; y < height_ - 1; ++y) {
        Visit(y);
      }
    } else {
      for (int32_t y = height_ - 2; y >= 1; --y) {
        Visit(y);
      }
    }
  }

 private:
  void Mark(int32_t y) {
    // Rows 0 and height - 1 hold no candidate and are never marked.
    if (y >= 1 && y < height_ - 1 && pending_[y] == 0) {
      pending_[y] = 1;
      ++pendingCount_;
    }
  }

  void Visit(int32_t y) {
    if (pending_[y] == 0) {
      return;
    }
    pending_[y] = 0;
    --pendingCount_;
    const uint64_t* link = LinkableRow(y);
    uint64_t* edge = EdgeRow(y);
    const uint64_t* above = EdgeRow(y - 1);
    const uint64_t* below = EdgeRow(y + 1);
    uint64_t open = 0;
    for (int32_t k = 0; k < words_; ++k) {
      open |= link[k] & ~edge[k];
    }
    if (open == 0) {
      return;
    }
    // The row changes only if an open candidate touches an edge pixel of this row or of the
    // rows beside it; most visits after the first sweep find none and stop here.
    uint64_t touching = 0;
    for (int32_t k = 0; k < words_; ++k) {
      const uint64_t near = Dilate3(above, k, words_) | Dilate3(below, k, words_);
      seeds_[k] = edge[k] | (link[k] & near);
      touching |= link[k] & ~edge[k] & (near | Dilate3(edge, k, words_));
    }
    if (touching != 0 && FillRuns(link, seeds_.data(), words_, edge)) {
      Mark(y - 1);
      Mark(y + 1);
    }
  }

  int32_t words_;
  int32_t height_;
  uint64_t* linkable_;
  uint64_t* edge_;
  std::vector<uint64_t> seeds_;
  std::vector<uint8_t> pending_;
  int32_t pendingCount_ = 0;
};

// The follow's state of a linkable pixel not yet on an edge.
constexpr uint8_t kOpenCandidate = 1;

// Marks kEdgeMark on every open candidate reachable from start through open candidates.
// Each pixel is marked before it is pushed, so it is pushed at most once.
void FollowOpen(std::ptrdiff_t start, uint8_t* edges, std::ptrdiff_t stride,
                std::vector<std::ptrdiff_t>& workList) {
  const std::ptrdiff_t neighbourOffsets[8] = {1,  stride + 1,  stride,  stride - 1,
                                              -1, -stride - 1, -stride, -stride + 1};
  workList.clear();
  workList.push_back(start);
  while (!workList.empty()) {
    const std::ptrdiff_t pixel = workList.back();
    workList.pop_back();
    for (const std::ptrdiff_t offset : neighbourOffsets) {
      const std::ptrdiff_t neighbour = pixel + offset;
      if (edges[neighbour] == kOpenCandidate) {
        edges[neighbour] = kEdgeMark;
        workList.push_back(neighbour);
      }
    }
  }
}

// Finishes an unsettled linking with the follow: the planes' edge pixels and open candidates
// become byte states, and every edge pixel is followed through the open candidates. Only
// interior pixels carry a bit, so no neighbour read leaves the picture.
void HandOverToFollow(PlaneSweeper& planes, int32_t width, int32_t height, uint8_t* edges,
                      std::vector<std::ptrdiff_t>& workList) {
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = edges + y * stride;
    if (y == 0 || y == height - 1) {
      for (int32_t x = 0; x < width; ++x) {
        row[x] = row[x] == kEdgeMark ? kEdgeMark : 0;
      }
      continue;
    }
    const uint64_t* link = planes.LinkableRow(y);
    const uint64_t* edge = planes.EdgeRow(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint64_t bit = uint64_t{1} << (x % kWordBits);
      const bool onEdge = (edge[x / kWordBits] & bit) != 0;
      const bool open = (link[x / kWordBits] & bit) != 0;
      row[x] = onEdge                ? kEdgeMark
               : open                ? kOpenCandidate
               : row[x] == kEdgeMark ? kEdgeMark
                                     : uint8_t{0};
    }
  }
  const int32_t words = WordsPerRow(width);
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint64_t* edge = planes.EdgeRow(y);
    for (int32_t k = 0; k < words; ++k) {
      for (uint64_t bits = edge[k]; bits != 0; bits &= bits - 1) {
        const int32_t x = k * kWordBits + __builtin_ctzll(bits);
        FollowOpen(static_cast<std::ptrdiff_t>(y) * width + x, edges, width, workList);
      }
    }
  }
  for (std::size_t i = 0; i < stride * height; ++i) {
    edges[i] = edges[i] == kEdgeMark ? kEdgeMark : 0;
  }
}

// The edge map of a settled linking: 255 on the edge plane's pixels and where 255 was on entry.
void UnpackRow(const uint64_t* __restrict edge, int32_t width, uint8_t* __restrict row) {
  int32_t x = 0;
#if defined(__SSE2__)
  // Sixteen pixels at a time: each byte of the word's two bytes, spread over eight lanes, is
  // tested against its lane's bit.
  const __m128i laneBits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i kept = _mm_set1_epi8(static_cast<char>(kEdgeMark));
  for (; x + 16 <= width; x += 16) {
    const uint64_t bits = (edge[x / kWordBits] >> (x % kWordBits)) & 0xFFFF;
    const uint64_t spread = 0x0101010101010101ULL;
    const __m128i bytes = _mm_set_epi64x(static_cast<long long>((bits >> 8) * spread),
                                         static_cast<long long>((bits & 0xFF) * spread));
    const __m128i onEdge = _mm_cmpeq_epi8(_mm_and_si128(bytes, laneBits), laneBits);
    __m128i* out = reinterpret_cast<__m128i*>(row + x);
    const __m128i wasKept = _mm_cmpeq_epi8(_mm_loadu_si128(out), kept);
    _mm_storeu_si128(out, _mm_or_si128(onEdge, wasKept));
  }
#endif
  for (; x < width; ++x) {
    const bool onEdge = ((edge[x / kWordBits] >> (x % kWordBits)) & 1) != 0;
    row[x] = (onEdge | (row[x] == kEdgeMark)) ? kEdgeMark : 0;
  }
}

}  // namespace

void PackHysteresisRows(const uint16_t* magnitudes, int32_t width, int32_t height, int32_t high,
                        int32_t low, int32_t firstRow, int32_t endRow, uint64_t* planes,
                        const uint8_t* edges) {
  if (width < 3 || height < 3) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  const std::size_t words = static_cast<std::size_t>(WordsPerRow(width));
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    uint64_t* linkable = planes + y * words;
    uint64_t* edge = planes + (static_cast<std::size_t>(height) + y) * words;
    if (y == 0 || y == height - 1) {
      std::memset(linkable, 0, words * sizeof(uint64_t));
      std::memset(edge, 0, words * sizeof(uint64_t));
    } else {
      PackRow(magnitudes + y * stride, edges + y * stride, width, high, low, linkable, edge);
    }
  }
}

void PackCodedHysteresisRows(int32_t width, int32_t height, int32_t high, int32_t low,
                             int32_t firstRow, int32_t endRow, uint64_t* planes, uint8_t* codes) {
  if (width < 3 || height < 3) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  const std::size_t words = static_cast<std::size_t>(WordsPerRow(width));
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    uint64_t* linkable = planes + y * words;
    uint64_t* edge = planes + (static_cast<std::size_t>(height) + y) * words;
    uint8_t* row = codes + y * stride;
    if (y == 0 || y == height - 1) {
      std::memset(linkable, 0, words * sizeof(uint64_t));
      std::memset(edge, 0, words * sizeof(uint64_t));
      std::memset(row, 0, stride);
    } else {
      PackCodedRow(row, width, high, low, linkable, edge);
    }
  }
}

BitPlaneLinkReport SweepHysteresisPlanes(int32_t width, int32_t height, int32_t sweepCap,
                                         uint64_t* planes, std::vector<std::ptrdiff_t>& workList,
                                         uint8_t* edges) {
  BitPlaneLinkReport report;
  if (width < 3 || height < 3) {
    return report;
  }
  PlaneSweeper sweeper(planes, width, height);
  sweeper.MarkAllInterior();
  while (!sweeper.Settled()) {
    if (report.sweeps >= sweepCap) {
      report.handedOver = true;
      HandOverToFollow(sweeper, width, height, edges, workList);
      return report;
    }
    sweeper.Sweep(report.sweeps);
    ++report.sweeps;
  }
  return report;
}

void UnpackHysteresisRows(int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                          const uint64_t* planes, uint8_t* edges) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  const int32_t words = WordsPerRow(width);
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    uint8_t* row = edges + y * stride;
    if (width < 3 || height < 3) {
      // Every pixel lies on the border: no candidate is linked.
      for (int32_t x = 0; x < width; ++x) {
        row[x] = row[x] == kEdgeMark ? kEdgeMark : 0;
      }
      continue;
    }
    UnpackRow(planes + (static_cast<std::size_t>(height) + y) * words, width, row);
  }
}

}  // namespace tarquel
