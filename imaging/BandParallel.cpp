/*
 * Computes gradient magnitudes from smoothed rows, works out thread counts and buffer sizes for a
 * banded edge detection, and runs whole pictures through an EdgeStream. The single-row and
 * multi-row magnitude functions share one kernel, which expects a width of at least 1, so both
 * check that first. The shorter CannyDetectBands allocates the working planes and calls the longer
 * one, which returns only after the stream's Finish, so the buffers outlive their use.
 */
#include "imaging/BandParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/EdgeStream.h"
#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

// RoundedMagnitude (imaging/Rules.h) with the root in floats, which rounds as the double root
// for every sum of two squares up to 2 * 255^2 (ComputeMagnitudesFromSmoothed's tests check
// the rounding on every sum).
inline uint16_t RoundedLength(int32_t dx, int32_t dy) {
  const int32_t squares = dx * dx + dy * dy;
  // Adding 0.5 before the truncating cast rounds to nearest: differences 3 and 5 give a root of
  // 5.83, then 6.33, stored as 6. The largest result, 361 for two differences of 255, needs more
  // than 8 bits.
  return static_cast<uint16_t>(static_cast<int32_t>(std::sqrt(static_cast<float>(squares)) + 0.5f));
}

TARQUEL_MULTIVERSION
void BandMagnitudeRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                      const uint8_t* __restrict below, int32_t width, uint16_t* __restrict out) {
  // A single column has no horizontal neighbour, and row[1] would lie outside the row.
  if (width == 1) {
    out[0] = RoundedLength(0, below[0] - above[0]);
    return;
  }
  // At either end the missing neighbour is replaced by the pixel itself, giving a one-sided
  // difference that is not scaled up. With width 2 the loop is empty and the two end writes cover
  // the row.
  out[0] = RoundedLength(row[1] - row[0], below[0] - above[0]);
  for (int32_t x = 1; x < width - 1; ++x) {
    out[x] = RoundedLength(row[x + 1] - row[x - 1], below[x] - above[x]);
  }
  out[width - 1] =
      RoundedLength(row[width - 1] - row[width - 2], below[width - 1] - above[width - 1]);
}

}  // namespace

void MagnitudeRowFromSmoothed(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                              int32_t width, uint16_t* magnitudes) {
  if (width > 0) {
    BandMagnitudeRow(above, row, below, width, magnitudes);
  }
}

void MagnitudeRowsFromSmoothed(const uint8_t* smoothed, int32_t width, int32_t height,
                               int32_t firstRow, int32_t endRow, uint16_t* magnitudes) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(width);
  // Each row lands at its own offset in the full plane, so calls with disjoint row ranges never
  // write the same element.
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, height); ++y) {
    const uint8_t* above = smoothed + static_cast<std::size_t>(std::max(y - 1, 0)) * stride;
    const uint8_t* below =
        smoothed + static_cast<std::size_t>(std::min(y + 1, height - 1)) * stride;
    BandMagnitudeRow(above, smoothed + y * stride, below, width, magnitudes + y * stride);
  }
}

int32_t BandThreadsFor(int32_t width, int32_t height, int32_t available) {
  constexpr int64_t kLeastBandPixels = int64_t{1} << 18;
  if (width <= 0 || height <= 0) {
    return 1;
  }
  const int64_t byPixels = static_cast<int64_t>(width) * height / kLeastBandPixels;
  // For 1920 x 1080 the quotient is 7, so 4 available threads give 4 and 16 give 7. Raising
  // available to 1 keeps clamp's upper bound from falling below its lower one.
  return static_cast<int32_t>(std::clamp<int64_t>(byPixels, 1, std::max(available, 1)));
}

bool PlanesFitInSmoothed(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  return HysteresisPlaneWords(width, height) * sizeof(uint64_t) <=
         static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t EdgeBandBufferBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Three bytes per pixel are one smoothed byte and one 16-bit magnitude.
  return 3 * count + HysteresisPlaneWords(width, height) * sizeof(uint64_t);
}

BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, const EdgeBandBuffers& buffers, uint8_t* edges,
                                    int32_t sweepCap) {
  // The whole picture is there: a stream told of every row at once, whose bands all walk
  // at the same time.
  EdgeStream stream(image, width, height, sigma, lowRatio, highRatio, threads, buffers, edges,
                    sweepCap);
  stream.RowsReady(height);
  return stream.Finish();
}

BitPlaneLinkReport CannyDetectBands(const uint8_t* image, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio,
                                    int32_t threads, uint8_t* edges) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The smoothed plane is taken in words so that the planes can share it.
  const std::size_t smoothedWords = (count + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  const auto smoothed = std::make_unique_for_overwrite<uint64_t[]>(smoothedWords);
  const auto magnitudes = std::make_unique_for_overwrite<uint16_t[]>(count);
  std::unique_ptr<uint64_t[]> ownPlanes;
  if (!PlanesFitInSmoothed(width, height)) {
    ownPlanes = std::make_unique_for_overwrite<uint64_t[]>(HysteresisPlaneWords(width, height));
  }
  std::vector<std::ptrdiff_t> workList;
  const EdgeBandBuffers buffers{reinterpret_cast<uint8_t*>(smoothed.get()), magnitudes.get(),
                                ownPlanes ? ownPlanes.get() : smoothed.get(), &workList};
  return CannyDetectBands(image, width, height, sigma, lowRatio, highRatio, threads, buffers,
                          edges);
}

}  // namespace tarquel
