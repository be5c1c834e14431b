/*
 * Reserves the memory of one edge detection and computes rows of gradient magnitudes and the two
 * hysteresis thresholds. The word count of the bit planes decides whether they share the smoothed
 * plane's memory or get their own. Nothing is kept between calls except in the caller's workspace.
 */
#include "edge/EdgePlanes.h"

#include <cassert>
#include <cmath>

#include "edge/KernelParts.h"
#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

constexpr int32_t kWordBits = 64;

// RoundedMagnitude (imaging/Rules.h) with the root in floats, which rounds as the double root
// for every sum of two squares up to 2 * 255^2.
inline uint16_t RoundedLength(int32_t dx, int32_t dy) {
  const int32_t squares = dx * dx + dy * dy;
  // Adding 0.5 before truncating rounds to nearest: differences 1 and 2 give 2.236 + 0.5, so 2;
  // the largest, 255 and 255, give 361.
  return static_cast<uint16_t>(static_cast<int32_t>(std::sqrt(static_cast<float>(squares)) + 0.5f));
}

TARQUEL_MULTIVERSION
void BandMagnitudeRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                      const uint8_t* __restrict below, int32_t width, uint16_t* __restrict out) {
  // A single column has no neighbour on either side; the code below would read row[1], past its
  // end.
  if (width == 1) {
    out[0] = RoundedLength(0, below[0] - above[0]);
    return;
  }
  out[0] = RoundedLength(row[1] - row[0], below[0] - above[0]);
  for (int32_t x = 1; x < width - 1; ++x) {
    out[x] = RoundedLength(row[x + 1] - row[x - 1], below[x] - above[x]);
  }
  out[width - 1] =
      RoundedLength(row[width - 1] - row[width - 2], below[width - 1] - above[width - 1]);
}

}  // namespace

std::size_t HysteresisPlaneWords(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const std::size_t wordsPerRow = (static_cast<std::size_t>(width) + kWordBits - 1) / kWordBits;
  return 2 * static_cast<std::size_t>(height) * wordsPerRow;
}

bool PlanesFitInSmoothed(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  // A row takes 16 bytes per started 64 pixels: width 16 just fits, width 15 does not.
  return HysteresisPlaneWords(width, height) * sizeof(uint64_t) <=
         static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

EdgeBandBuffers ReserveEdgeBandBuffers(EdgeWorkspace& workspace, int32_t width, int32_t height) {
  assert(width >= 1 && height >= 1 && "buffers for a picture of pixels");
  const std::size_t count = edge_detail::PixelCount(width, height);
  uint8_t* const smoothed = workspace.smoothed.Reserve<uint8_t>(count);
  // When shared, both pointers name the same bytes, so writing the planes overwrites any smoothed
  // values there.
  uint64_t* const planes =
      PlanesFitInSmoothed(width, height)
          ? reinterpret_cast<uint64_t*>(smoothed)
          : workspace.planes.Reserve<uint64_t>(HysteresisPlaneWords(width, height));
  return EdgeBandBuffers{smoothed, workspace.magnitudes.Reserve<uint16_t>(count), planes,
                         &workspace.workList};
}

void MagnitudeRowFromSmoothed(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                              int32_t width, uint16_t* magnitudes) {
  if (width > 0) {
    BandMagnitudeRow(above, row, below, width, magnitudes);
  }
}

void PickThresholdsFromHistogram(const MagnitudeHistogram& histogram, double highRatio,
                                 double lowRatio, int32_t& high, int32_t& low) {
  // The lookup is unchecked, so the bin count passed with it must be the histogram's own size.
  const EdgeThresholds thresholds =
      ThresholdsFromHistogram([&](int32_t m) { return histogram[m]; },
                              static_cast<int32_t>(histogram.size()), highRatio, lowRatio);
  high = thresholds.high;
  low = thresholds.low;
}

}  // namespace tarquel
