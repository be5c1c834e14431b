/*
 * Turns a byte image into an edge map stage by stage: smoothing, gradient magnitudes from the
 * smoothed bytes, thinning to candidates, and linking by hysteresis. The first three stages work
 * on a range of rows, and their whole-picture forms pass 0 to height. Magnitudes and thinning also
 * read the rows beside their range, so the stage before must have written those rows first.
 * Linking starts from the candidates in edges and overwrites them with its result.
 */
#include "reference/FastStages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "edge/FastSmoothing.h"
#include "edge/IntegerSuppression.h"
#include "imaging/Rules.h"

namespace tarquel::reference {
namespace {

// The largest magnitude of one row.
int32_t RowMaximum(const uint16_t* magnitudes, int32_t width) {
  int32_t largest = 0;
  for (int32_t x = 0; x < width; ++x) {
    largest = std::max<int32_t>(largest, magnitudes[x]);
  }
  return largest;
}

}  // namespace

void SmoothRowsFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                    int32_t firstRow, int32_t endRow, double* scratch, uint8_t* smoothed) {
  if (width <= 0 || height <= 0) {
    return;
  }
  FastRowSmoother smoother(width, height, sigma, scratch);
  const std::size_t rowSize = static_cast<std::size_t>(width);
  // The range is clipped, not rejected: firstRow -2 and endRow 3 on a 10-row picture smooth rows
  // 0, 1 and 2.
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    smoother.SmoothRow(image, y, smoothed + y * rowSize);
  }
}

void SmoothFast(const uint8_t* image, int32_t width, int32_t height, double sigma,
                uint8_t* smoothed) {
  if (width <= 0 || height <= 0) {
    return;
  }
  // The size depends on width and sigma but not on height, because one scratch block serves every
  // row in turn.
  const auto scratch = std::make_unique_for_overwrite<double[]>(FastSmoothingScratch(width, sigma));
  SmoothRowsFast(image, width, height, sigma, 0, height, scratch.get(), smoothed);
}

void ComputeMagnitudesFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                                   uint16_t* magnitudes) {
  MagnitudeRowsFromSmoothed(smoothed, width, height, 0, height, magnitudes);
}

void MagnitudeRowsFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                               int32_t firstRow, int32_t endRow, uint16_t* magnitudes) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    // A border row stands in for its own missing neighbour: for y = 0 above is row 0 itself, and
    // in a one-row picture all three pointers name row 0.
    const uint8_t* above = smoothed + static_cast<std::size_t>(std::max(y - 1, 0)) * stride;
    const uint8_t* below =
        smoothed + static_cast<std::size_t>(std::min(y + 1, height - 1)) * stride;
    MagnitudeRowFromSmoothed(above, smoothed + y * stride, below, width, magnitudes + y * stride);
  }
}

void ThinRowsByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                        int32_t height, int32_t firstRow, int32_t endRow, uint8_t* candidates,
                        int64_t* histogram) {
  if (width <= 0 || height <= 0) {
    return;
  }
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (firstRow >= endRow) {
    return;
  }
  const std::ptrdiff_t stride = width;
  // Below three columns or rows no pixel has neighbours on all sides, so the range is just cleared
  // and histogram stays as it was.
  if (width < 3 || height < 3) {
    std::memset(candidates + firstRow * stride, 0,
                static_cast<std::size_t>(endRow - firstRow) * width);
    return;
  }
  const auto suppressor = std::make_unique<IntegerRowSuppressor>(width);
  // The maxima of the three rows roll along with y.
  std::array<int32_t, 3> rowMaxima{};
  // Starts two rows before the first scanned row, so that the loop below fills all three slots at
  // once. With firstRow 5 it is 3, and y = 5 measures rows 4, 5 and 6; with firstRow 0 it is -1,
  // and y = 1 measures rows 0, 1 and 2.
  int32_t maximaUpTo = std::max(firstRow, 1) - 2;
  for (int32_t y = firstRow; y < endRow; ++y) {
    const std::ptrdiff_t rowStart = y * stride;
    uint8_t* out = candidates + rowStart;
    // Skipping the border rows also keeps y - 1 and y + 1 inside the picture for the reads below.
    if (y == 0 || y == height - 1) {
      std::memset(out, 0, static_cast<std::size_t>(width));
      continue;
    }
    while (maximaUpTo < y + 1) {
      ++maximaUpTo;
      // Row modulo 3 overwrites the row that has just left the window: row 7 takes slot 1 from row
      // 4.
      rowMaxima[maximaUpTo % 3] = RowMaximum(magnitudes + maximaUpTo * stride, width);
    }
    // The flag must cover all three rows handed to ThinRow, not just the middle one.
    const bool small = std::max({rowMaxima[0], rowMaxima[1], rowMaxima[2]}) <=
                       IntegerRowSuppressor::kSmallMagnitudeLimit;
    const uint8_t* row = smoothed + rowStart;
    const uint16_t* magnitudeRow = magnitudes + rowStart;
    suppressor->ThinRow(magnitudeRow - stride, magnitudeRow, magnitudeRow + stride, row - stride,
                        row, row + stride, small, false, out);
  }
  // The counts gather in the suppressor and reach histogram once, after the last row.
  suppressor->AddTo(histogram);
}

void ThinByIntegers(const uint16_t* magnitudes, const uint8_t* smoothed, int32_t width,
                    int32_t height, uint8_t* candidates, MagnitudeHistogram& histogram) {
  histogram.assign(kMagnitudeBins, 0);
  ThinRowsByIntegers(magnitudes, smoothed, width, height, 0, height, candidates, histogram.data());
}

BitPlaneLinkReport LinkBitPlanes(const uint16_t* magnitudes, int32_t width, int32_t height,
                                 int32_t high, int32_t low, int32_t sweepCap, uint64_t* planes,
                                 std::vector<std::ptrdiff_t>& workList, uint8_t* edges) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  PackHysteresisRows(magnitudes, width, height, high, low, 0, height, planes, edges);
  const BitPlaneLinkReport report =
      SweepHysteresisPlanes(width, height, sweepCap, planes, workList, edges);
  // After a hand-over the planes are not unpacked; the sweep was given edges and workList to
  // finish the map itself.
  if (!report.handedOver) {
    UnpackHysteresisRows(width, height, 0, height, planes, edges);
  }
  return report;
}

}  // namespace tarquel::reference
