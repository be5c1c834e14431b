#pragma once
// The pieces that the edge detector's kernels share with the plain stages they are held
// against: of the smoothing, so that all form every weight total and every border pixel of the
// row pass in one order; of the suppression on smoothed bytes, the neighbours that one pixel's
// test reads. The detector's rules themselves live in imaging/Rules.h.

#include <cstddef>
#include <cstdint>

#include "imaging/Rules.h"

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

// The neighbours of one pixel that the suppression interpolates between, and its differences.
struct SuppressionInputs {
  int32_t magnitude;
  int32_t larger;   // the larger absolute difference
  int32_t smaller;  // the smaller one
  int32_t a, b;     // one side: the neighbour toward which the gradient leans, the axial one
  int32_t c, d;     // the other side
};

// The four cases of the suppression, picked by selects so that the loop has no branch: the
// side toward which the gradient leans (a, c) and the neighbours along the dominant axis
// (b, d). The differences are the smoothed bytes' central ones.
inline SuppressionInputs GatherSuppressionInputs(const uint16_t* magnitudeAbove,
                                                 const uint16_t* magnitudeRow,
                                                 const uint16_t* magnitudeBelow,
                                                 const uint8_t* above, const uint8_t* row,
                                                 const uint8_t* below, int32_t x) {
  const int32_t gx = row[x + 1] - row[x - 1];
  const int32_t gy = below[x] - above[x];
  const int32_t absX = gx < 0 ? -gx : gx;
  const int32_t absY = gy < 0 ? -gy : gy;
  const bool steep = absY > absX;
  const bool sameSign = gx * gy > 0;
  const int32_t upLeft = magnitudeAbove[x - 1];
  const int32_t up = magnitudeAbove[x];
  const int32_t upRight = magnitudeAbove[x + 1];
  const int32_t left = magnitudeRow[x - 1];
  const int32_t right = magnitudeRow[x + 1];
  const int32_t downLeft = magnitudeBelow[x - 1];
  const int32_t down = magnitudeBelow[x];
  const int32_t downRight = magnitudeBelow[x + 1];
  SuppressionInputs in;
  in.magnitude = magnitudeRow[x];
  in.larger = absX > absY ? absX : absY;
  in.smaller = absX > absY ? absY : absX;
  in.a = sameSign ? (steep ? upLeft : downRight) : upRight;
  in.b = steep ? up : right;
  in.c = sameSign ? (steep ? downRight : upLeft) : downLeft;
  in.d = steep ? down : left;
  return in;
}

// The suppression's own rule, in doubles (IsLocalMaximum), on the inputs gathered: the integer
// suppression decides its ties by it, and the byte stage every pixel.
inline bool IsMaximumInDoubles(const SuppressionInputs& in) {
  return IsLocalMaximum(in.magnitude, in.larger, in.smaller, in.a, in.b, in.c, in.d);
}

}  // namespace tarquel::edge_detail
