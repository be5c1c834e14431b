#pragma once
// The grid of the plain operators: height rows of width 32-bit signed cells, indexed [y][x],
// row 0 at the top. Unlike a bare array of row pointers it carries its own size, so that no
// operator can be made to read outside it, and it releases itself. The cells of one grid are
// stored in one block, row after row; row pointers stay valid for the grid's whole life.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarquel::reference {

class PixelGrid {
 public:
  // An empty 0 x 0 grid.
  PixelGrid() = default;
  // A grid of width x height cells whose contents are not cleared; every builder writes every
  // cell before anything reads it. A negative width or height counts as 0. Throws
  // std::bad_alloc when the cells cannot be obtained.
  PixelGrid(int32_t width, int32_t height);

  PixelGrid(const PixelGrid& other);
  PixelGrid& operator=(const PixelGrid& other);
  PixelGrid(PixelGrid&&) noexcept = default;
  PixelGrid& operator=(PixelGrid&&) noexcept = default;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  std::size_t size() const { return static_cast<std::size_t>(width_) * height_; }

  int32_t* operator[](int32_t y) { return cells_.get() + static_cast<std::size_t>(y) * width_; }
  const int32_t* operator[](int32_t y) const {
    return cells_.get() + static_cast<std::size_t>(y) * width_;
  }
  int32_t* data() { return cells_.get(); }
  const int32_t* data() const { return cells_.get(); }

  // Sets every cell to value.
  void Fill(int32_t value);

  friend bool operator==(const PixelGrid& a, const PixelGrid& b);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<int32_t[]> cells_;
};

// The named allocation of the grids: a grid of width x height uncleared cells. Release is
// the grid's destructor.
inline PixelGrid AllocatePixelGrid(int32_t width, int32_t height) {
  return PixelGrid(width, height);
}

}  // namespace tarquel::reference
