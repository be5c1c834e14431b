#include "imaging/ByteMorphology.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

constexpr uint8_t kSetCell = static_cast<uint8_t>(kMaskMark);
constexpr uint8_t kBackgroundCell = 0;

// The byte rows spell the two windows out for the vectoriser; they must be the frames and the
// tested neighbours of imaging/Rules.h.
static_assert(kDilationFrame == 1 && kErosionFrame == 2);
static_assert(!ErosionTests(-1, -1) && ErosionTests(-1, 0) && ErosionTests(-1, 1) &&
              ErosionTests(0, -1) && ErosionTests(1, -1) && ErosionTests(1, 1));

// Row y of the output from the input rows y - 1, y and y + 1, for columns 1 .. width - 2; the
// end columns become 0. The rows never overlap the output, which is what lets the nine
// byte comparisons run as vector comparisons.
TARQUEL_MULTIVERSION
void DilateRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
               const uint8_t* __restrict below, uint8_t* __restrict out, int32_t width) {
  out[0] = kBackgroundCell;
  for (int32_t x = 1; x < width - 1; ++x) {
    const bool hit = (above[x - 1] == kSetCell) | (above[x] == kSetCell) |
                     (above[x + 1] == kSetCell) | (row[x - 1] == kSetCell) | (row[x] == kSetCell) |
                     (row[x + 1] == kSetCell) | (below[x - 1] == kSetCell) |
                     (below[x] == kSetCell) | (below[x + 1] == kSetCell);
    out[x] = hit ? kSetCell : kBackgroundCell;
  }
  out[width - 1] = kBackgroundCell;
}

// Row y of the output for columns 2 .. width - 3; the other columns are left alone. The
// upper-left neighbour above[x - 1] is not among the tests.
TARQUEL_MULTIVERSION
void ErodeRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
              const uint8_t* __restrict below, uint8_t* __restrict out, int32_t width) {
  for (int32_t x = 2; x < width - 2; ++x) {
    const bool hit = (above[x] == kBackgroundCell) | (above[x + 1] == kBackgroundCell) |
                     (row[x - 1] == kBackgroundCell) | (row[x] == kBackgroundCell) |
                     (row[x + 1] == kBackgroundCell) | (below[x - 1] == kBackgroundCell) |
                     (below[x] == kBackgroundCell) | (below[x + 1] == kBackgroundCell);
    out[x] = hit ? kBackgroundCell : row[x];
  }
}

// The input rows y - 1 and y, kept aside while row y of the mask is overwritten; row y + 1 is
// still untouched in the mask itself.
class SavedRows {
 public:
  explicit SavedRows(std::size_t width)
      : storage_(std::make_unique_for_overwrite<uint8_t[]>(2 * width)),
        width_(width),
        above_(storage_.get()),
        row_(storage_.get() + width) {}

  const uint8_t* above() const { return above_; }
  const uint8_t* row() const { return row_; }
  void Start(const uint8_t* above, const uint8_t* row) {
    std::memcpy(above_, above, width_);
    std::memcpy(row_, row, width_);
  }
  // The saved row becomes the row above, and next is saved as the row.
  void Advance(const uint8_t* next) {
    std::swap(above_, row_);
    std::memcpy(row_, next, width_);
  }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  std::size_t width_;
  uint8_t* above_;
  uint8_t* row_;
};

// The number of 255 cells of a 0/255 row: its sum over 255, in blocks whose sum fits in 32
// bits; a vector of byte sums computes this faster than comparisons widened to counters.
TARQUEL_MULTIVERSION
uint32_t BlockSum(const uint8_t* row, int32_t count) {
  uint32_t sum = 0;
  for (int32_t x = 0; x < count; ++x) {
    sum += row[x];
  }
  return sum;
}

int64_t SetCellsOfRow(const uint8_t* row, int32_t width) {
  constexpr int32_t kBlock = 1 << 16;
  int64_t set = 0;
  for (int32_t x = 0; x < width; x += kBlock) {
    set += BlockSum(row + x, std::min(kBlock, width - x)) / kSetCell;
  }
  return set;
}

template <bool kCount>
int64_t Dilate(uint8_t* mask, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  if (width < 3 || height < 3) {
    // No interior: every cell is frame.
    std::memset(mask, kBackgroundCell, stride * static_cast<std::size_t>(height));
    return 0;
  }
  SavedRows saved(stride);
  saved.Start(mask, mask + stride);
  std::memset(mask, kBackgroundCell, stride);
  int64_t set = 0;
  for (int32_t y = 1; y < height - 1; ++y) {
    uint8_t* out = mask + static_cast<std::size_t>(y) * stride;
    DilateRow(saved.above(), saved.row(), out + stride, out, width);
    if constexpr (kCount) {
      set += SetCellsOfRow(out, width);
    }
    if (y + 1 < height - 1) {
      saved.Advance(out + stride);
    }
  }
  std::memset(mask + static_cast<std::size_t>(height - 1) * stride, kBackgroundCell, stride);
  return set;
}

}  // namespace

void DilateMaskBytes(uint8_t* mask, int32_t width, int32_t height) {
  Dilate<false>(mask, width, height);
}

int64_t DilateMaskBytesCounted(uint8_t* mask, int32_t width, int32_t height) {
  return Dilate<true>(mask, width, height);
}

void ErodeMaskBytes(uint8_t* mask, int32_t width, int32_t height) {
  // Fewer than five rows or columns leave no cell to scan.
  if (width < 5 || height < 5) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  SavedRows saved(stride);
  saved.Start(mask + stride, mask + 2 * stride);
  for (int32_t y = 2; y < height - 2; ++y) {
    uint8_t* out = mask + static_cast<std::size_t>(y) * stride;
    ErodeRow(saved.above(), saved.row(), out + stride, out, width);
    if (y + 1 < height - 2) {
      saved.Advance(out + stride);
    }
  }
}

}  // namespace tarquel
