/*
 * Turns a band of grey rows into edge candidates while the grey picture is still being filled.
 * Walk pushes whole chunks through three stages, and a counter per stage holds the first row it
 * has not done, so a later call resumes there. Suppression reads magnitudes one row ahead, and
 * those read smoothed rows one further, so the counters run staggered. MagnitudeRowsFromGrey works
 * apart from the walker, with a small ring of its own.
 */
#include "edge/EdgeRowWalker.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "edge/EdgePlanes.h"

namespace tarquel {

// A chunk's rows are suppressed from the magnitudes of the rows beside them and the smoothed
// rows beside them; the magnitudes of the chunk's last row reach one smoothed row further.
// So the smoothed ring holds the rows from the one above the chunk to two past it (and, for
// the band's first chunk, the two above it), the magnitude ring one row fewer.
EdgeRowWalker::EdgeRowWalker(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                             int32_t firstRow, int32_t endRow, int32_t chunkRows,
                             uint8_t* candidates)
    : grey_(grey),
      width_(width),
      height_(height),
      firstRow_(std::clamp(firstRow, 0, height)),
      endRow_(std::clamp(endRow, firstRow_, height)),
      chunkRows_(std::max(chunkRows, 1)),
      ringRows_(chunkRows_ + 4),
      candidates_(candidates),
      smoothingScratch_(FastSmoothingScratch(width, sigma)),
      smoother_(width, height, sigma, smoothingScratch_.data()),
      smoothedRing_(static_cast<std::size_t>(ringRows_) * static_cast<std::size_t>(width)),
      magnitudeRing_(static_cast<std::size_t>(ringRows_) * static_cast<std::size_t>(width)),
      suppressor_(width),
      smoothedTo_(std::max(firstRow_ - 2, 0)),
      magnitudesTo_(std::max(firstRow_ - 1, 0)),
      suppressedTo_(firstRow_) {
  assert(width >= 3 && height >= 3 && "a walker's picture has an interior");
}

// One past the next chunk's last row. The band's last chunk may be shorter: rows 100 to 129 with
// chunkRows_ 16 end at 116, then at 130.
int32_t EdgeRowWalker::ChunkEnd() const {
  return std::min(suppressedTo_ + chunkRows_, endRow_);
}

int32_t EdgeRowWalker::RowsWanted() const {
  if (Done()) {
    return 0;
  }
  // A chunk ending at 116 needs smoothed rows up to 117, so 118 rows plus the smoother's reach.
  // The clips to height_ keep the last chunk from waiting for rows that can never come.
  const int32_t smoothedNeeded = std::min(ChunkEnd() + 2, height_);
  return std::min(smoothedNeeded + smoother_.Reach(), height_);
}

// The pointer holds row y only until row y + ringRows_ is smoothed into the same slot.
uint8_t* EdgeRowWalker::SmoothedRow(int32_t y) {
  return smoothedRing_.data() +
         static_cast<std::size_t>(y % ringRows_) * static_cast<std::size_t>(width_);
}

uint16_t* EdgeRowWalker::MagnitudeRow(int32_t y) {
  return magnitudeRing_.data() +
         static_cast<std::size_t>(y % ringRows_) * static_cast<std::size_t>(width_);
}

void EdgeRowWalker::Walk(int32_t rowsReady) {
  const std::size_t stride = static_cast<std::size_t>(width_);
  // A chunk runs whole or not at all; one call may run several, as RowsWanted moves on with
  // suppressedTo_.
  while (!Done() && RowsWanted() <= rowsReady) {
    const int32_t chunkEnd = ChunkEnd();
    const int32_t smoothedNeeded = std::min(chunkEnd + 2, height_);
    const int32_t magnitudesNeeded = std::min(chunkEnd + 1, height_);
    for (; smoothedTo_ < smoothedNeeded; ++smoothedTo_) {
      smoother_.SmoothRow(grey_, smoothedTo_, SmoothedRow(smoothedTo_));
    }
    for (; magnitudesTo_ < magnitudesNeeded; ++magnitudesTo_) {
      const int32_t y = magnitudesTo_;
      // At the picture's first and last row, the row itself stands in for the missing neighbour.
      MagnitudeRowFromSmoothed(SmoothedRow(std::max(y - 1, 0)), SmoothedRow(y),
                               SmoothedRow(std::min(y + 1, height_ - 1)), width_, MagnitudeRow(y));
    }
    for (; suppressedTo_ < chunkEnd; ++suppressedTo_) {
      const int32_t y = suppressedTo_;
      uint8_t* out = candidates_ + static_cast<std::size_t>(y) * stride;
      // These rows lack a neighbour on one side, and y - 1 at row 0 would index before the ring.
      if (y == 0 || y == height_ - 1) {
        std::memset(out, 0, stride);
        continue;
      }
      // Magnitudes from smoothed bytes are at most 361.
      suppressor_.ThinRow(MagnitudeRow(y - 1), MagnitudeRow(y), MagnitudeRow(y + 1),
                          SmoothedRow(y - 1), SmoothedRow(y), SmoothedRow(y + 1), true, true, out);
    }
  }
}

void MagnitudeRowsFromGrey(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                           int32_t firstRow, int32_t endRow, uint16_t* magnitudes) {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (width <= 0 || firstRow >= endRow) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  std::vector<double> scratch(FastSmoothingScratch(width, sigma));
  FastRowSmoother smoother(width, height, sigma, scratch.data());
  // Three smoothed rows, slot y % 3 for row y.
  std::vector<uint8_t> ring(3 * stride);
  const auto smoothedRow = [&](int32_t y) {
    return ring.data() + static_cast<std::size_t>(y % 3) * stride;
  };
  // For firstRow 10 the first pass smooths rows 9, 10 and 11; each later y adds one, row 12 taking
  // the slot of row 9, which is no longer read.
  int32_t smoothedTo = std::max(firstRow - 1, 0);
  for (int32_t y = firstRow; y < endRow; ++y) {
    for (; smoothedTo <= std::min(y + 1, height - 1); ++smoothedTo) {
      smoother.SmoothRow(grey, smoothedTo, smoothedRow(smoothedTo));
    }
    MagnitudeRowFromSmoothed(smoothedRow(std::max(y - 1, 0)), smoothedRow(y),
                             smoothedRow(std::min(y + 1, height - 1)), width,
                             magnitudes + static_cast<std::size_t>(y) * stride);
  }
}

}  // namespace tarquel
