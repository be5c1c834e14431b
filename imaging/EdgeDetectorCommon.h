#pragma once
// The pieces of the smoothing that the edge detector and its byte fast path share, so that
// both form every weight total and every border pixel of the row pass in one order. The
// detector's rules themselves live in imaging/Rules.h.

#include <cstddef>
#include <cstdint>

namespace tarquel::edge_detail {

// Number of pixels of a width x height image; 0 when either side is 0 or negative, so that
// no stage visits a pixel.
inline std::size_t PixelCount(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The weight total of the taps first..last, added in tap order. Every pixel's total is formed
// in this one order, so a total shared by many pixels carries the same bits as a per-pixel one.
inline double SumWeights(const double* weights, int32_t first, int32_t last) {
  double total = 0.0;
  for (int32_t tap = first; tap <= last; ++tap) {
    total += weights[tap];
  }
  return total;
}

// Row pass for one pixel whose taps may leave the row: the taps outside are skipped, not
// clamped, and the weight total counts only the taps used.
inline double SmoothRowPixel(const double* row, int32_t width, int32_t x, const double* weights,
                             int32_t half) {
  double sum = 0.0;
  double total = 0.0;
  for (int32_t offset = -half; offset <= half; ++offset) {
    const int32_t column = x + offset;
    if (column >= 0 && column < width) {
      sum += row[column] * weights[half + offset];
      total += weights[half + offset];
    }
  }
  return sum / total;
}

}  // namespace tarquel::edge_detail
