/*
 * Allocates, copies, fills and compares grids held in one block of cells; a grid with a zero
 * extent allocates nothing.
 */
#include "reference/PixelGrid.h"

#include <algorithm>

namespace tarquel::reference {

PixelGrid::PixelGrid(int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  if (size() > 0) {
    cells_ = std::make_unique_for_overwrite<int32_t[]>(size());
  }
}

PixelGrid::PixelGrid(const PixelGrid& other) : PixelGrid(other.width_, other.height_) {
  std::copy_n(other.data(), size(), data());
}

PixelGrid& PixelGrid::operator=(const PixelGrid& other) {
  // The copy is completed before it is moved in, so a failed allocation leaves this grid
  // unchanged.
  if (this != &other) {
    *this = PixelGrid(other);
  }
  return *this;
}

void PixelGrid::Fill(int32_t value) {
  std::fill_n(data(), size(), value);
}

bool operator==(const PixelGrid& a, const PixelGrid& b) {
  return a.width_ == b.width_ && a.height_ == b.height_ &&
         std::equal(a.data(), a.data() + a.size(), b.data());
}

}  // namespace tarquel::reference
