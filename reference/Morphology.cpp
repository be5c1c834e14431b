#include "reference/Morphology.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "imaging/Rules.h"

namespace tarquel::reference {
namespace {

constexpr int32_t kSetCell = kMaskMark;
constexpr int32_t kBackgroundCell = 0;

constexpr int32_t kElementSize = 3;
constexpr int32_t kElementHalfSize = 1;
constexpr std::size_t kElementPositions = kElementSize * kElementSize;
// An element entry holding this takes its window position out of the test.
constexpr int32_t kElementOff = -1;

// Entry [k][l] stands for the neighbour at column x + (l - 1), row y + (1 - k): element row 0
// is the row below the cell, element row 2 the row above it.
using StructuringElement = std::array<std::array<int32_t, kElementSize>, kElementSize>;

// Whether each window position takes part, in element order (k outer, l inner).
using TestedPositions = std::array<bool, kElementPositions>;

// Cells computed together before any of them is stored. Filling a small block first and
// writing it afterwards is what lets the compiler vectorise the window tests at -O2: the
// stores can then not alias the reads.
constexpr int32_t kLanes = 8;

StructuringElement BuildFullElement() {
  StructuringElement element;
  for (auto& elementRow : element) {
    elementRow.fill(1);
  }
  return element;
}

template <typename SkipsPosition>
TestedPositions SelectTestedPositions(const StructuringElement& element,
                                      SkipsPosition skipsPosition) {
  TestedPositions tested{};
  for (int32_t k = 0; k < kElementSize; ++k) {
    for (int32_t l = 0; l < kElementSize; ++l) {
      tested[k * kElementSize + l] = element[k][l] != kElementOff &&
                                     !skipsPosition(kElementHalfSize - k, l - kElementHalfSize);
    }
  }
  return tested;
}

int32_t ClampExtent(int32_t requested, int32_t available) {
  return std::clamp(requested, int32_t{0}, available);
}

// The copy of the grid that every test reads and the output that every result goes to, both
// row-major with rows of `width` cells. Reading only the copy keeps a pass from feeding on its
// own results.
struct WorkingBuffers {
  std::unique_ptr<int32_t[]> copy;
  std::unique_ptr<int32_t[]> output;

  // Throws std::bad_alloc when either cannot be obtained; the grid is then untouched.
  void Obtain(std::size_t cellCount) {
    copy = std::make_unique_for_overwrite<int32_t[]>(cellCount);
    output = std::make_unique_for_overwrite<int32_t[]>(cellCount);
  }
};

void CopyGridInto(const PixelGrid& grid, int32_t width, int32_t height, int32_t* target) {
  for (int32_t y = 0; y < height; ++y) {
    std::copy_n(grid[y], width, target + static_cast<std::size_t>(y) * width);
  }
}

void CopyIntoGrid(const int32_t* source, int32_t width, int32_t height, PixelGrid& grid) {
  for (int32_t y = 0; y < height; ++y) {
    std::copy_n(source + static_cast<std::size_t>(y) * width, width, grid[y]);
  }
}

// The rows of the copy that element rows 0, 1 and 2 look at for a cell of row y.
using WindowRows = std::array<const int32_t*, kElementSize>;

// 1 when window position `Position` is tested and the copy holds exactly `trigger` there, for
// the cell at column x; else 0.
template <std::size_t Position>
inline int32_t PositionHits(const TestedPositions& tested, const WindowRows& rows, int32_t x,
                            int32_t trigger) {
  constexpr int32_t kElementRow = static_cast<int32_t>(Position) / kElementSize;
  constexpr int32_t kColumnOffset =
      static_cast<int32_t>(Position) % kElementSize - kElementHalfSize;
  return static_cast<int32_t>(tested[Position]) &
         static_cast<int32_t>(rows[kElementRow][x + kColumnOffset] == trigger);
}

// Whether any tested window cell of the cell at column x holds exactly `trigger`. The fold
// spells out all nine tests, and the bitwise operators evaluate each of them without a
// branch, so that the compiler can vectorise them across neighbouring cells.
template <std::size_t... Position>
inline bool WindowHits(const TestedPositions& tested, const WindowRows& rows, int32_t x,
                       int32_t trigger, std::index_sequence<Position...>) {
  return (... | PositionHits<Position>(tested, rows, x, trigger)) != 0;
}

// One scanned row: columns [firstColumn, endColumn) of row y of the output take `written`
// where a tested window cell of the copy holds exactly `trigger`, and keep what the output
// already holds elsewhere.
void ApplyElementToRow(const TestedPositions& tested, const int32_t* copy, int32_t* output,
                       int32_t width, int32_t y, int32_t firstColumn, int32_t endColumn,
                       int32_t trigger, int32_t written) {
  WindowRows rows;
  for (int32_t k = 0; k < kElementSize; ++k) {
    rows[k] = copy + static_cast<std::size_t>(y + kElementHalfSize - k) * width;
  }
  int32_t* outputRow = output + static_cast<std::size_t>(y) * width;
  constexpr auto kAllPositions = std::make_index_sequence<kElementPositions>{};
  int32_t x = firstColumn;
  for (; endColumn - x >= kLanes; x += kLanes) {
    std::array<int32_t, kLanes> block;
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      const int32_t kept = outputRow[x + lane];
      block[lane] = WindowHits(tested, rows, x + lane, trigger, kAllPositions) ? written : kept;
    }
    std::copy(block.begin(), block.end(), outputRow + x);
  }
  for (; x < endColumn; ++x) {
    outputRow[x] = WindowHits(tested, rows, x, trigger, kAllPositions) ? written : outputRow[x];
  }
}

}  // namespace

void DilateGrid(PixelGrid& grid, int32_t width, int32_t height) {
  width = ClampExtent(width, grid.width());
  height = ClampExtent(height, grid.height());
  const std::size_t cellCount = static_cast<std::size_t>(width) * height;
  if (cellCount == 0) {
    return;
  }
  const TestedPositions tested =
      SelectTestedPositions(BuildFullElement(), [](int32_t, int32_t) { return false; });
  WorkingBuffers buffers;
  buffers.Obtain(cellCount);
  CopyGridInto(grid, width, height, buffers.copy.get());
  // The zero fill is also what the one-cell frame ends as: it is never scanned.
  std::fill_n(buffers.output.get(), cellCount, kBackgroundCell);
  for (int32_t y = kDilationFrame; y < height - kDilationFrame; ++y) {
    ApplyElementToRow(tested, buffers.copy.get(), buffers.output.get(), width, y, kDilationFrame,
                      width - kDilationFrame, kSetCell, kSetCell);
  }
  CopyIntoGrid(buffers.output.get(), width, height, grid);
}

void ErodeGrid(PixelGrid& grid, int32_t width, int32_t height) {
  width = ClampExtent(width, grid.width());
  height = ClampExtent(height, grid.height());
  const std::size_t cellCount = static_cast<std::size_t>(width) * height;
  if (cellCount == 0) {
    return;
  }
  // Erosion never looks at the upper-left diagonal neighbour (x - 1, y - 1).
  const TestedPositions tested =
      SelectTestedPositions(BuildFullElement(), [](int32_t rowOffset, int32_t columnOffset) {
        return !ErosionTests(rowOffset, columnOffset);
      });
  WorkingBuffers buffers;
  buffers.Obtain(cellCount);
  CopyGridInto(grid, width, height, buffers.copy.get());
  // Starting from the input is what lets the two-cell frame, and every cell that no tested
  // neighbour clears, keep its value, whatever that value is.
  std::copy_n(buffers.copy.get(), cellCount, buffers.output.get());
  for (int32_t y = kErosionFrame; y < height - kErosionFrame; ++y) {
    ApplyElementToRow(tested, buffers.copy.get(), buffers.output.get(), width, y, kErosionFrame,
                      width - kErosionFrame, kBackgroundCell, kBackgroundCell);
  }
  CopyIntoGrid(buffers.output.get(), width, height, grid);
}

}  // namespace tarquel::reference
