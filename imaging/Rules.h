#pragma once
// Every rule of the detector, in one place: the fire-colour bounds, the grey weights, the
// settings of the morphology and of the edge detector, and the two measures' thresholds and
// ratios. The product's byte operators and the plain references they are held against
// (reference/) both take their rules from here and differ only in how they loop, so changing a
// threshold is one edit.
//
// Much of the arithmetic is deliberately odd (pi as 3.14159, a forward scan that stops one
// column short, red weighing 0.11): docs/ARCHITECTURE.md lists each quirk. They are the
// detector's definition; keep them bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "imaging/Evidence.h"

namespace tarquel {

// Changes whenever any verdict, figure, mask or edge pixel could change. 2: a picture is turned
// upright by its EXIF orientation before it is analysed (the rules themselves are version 1's).
inline constexpr std::string_view kAnalysisVersion = "2";

// ---- Marks ---------------------------------------------------------------------------------

// A set cell of the fire mask, before and after the morphology.
inline constexpr int32_t kMaskMark = 255;
// A pixel that survived the non-maximum suppression, before the linking.
inline constexpr uint8_t kCandidateMark = 128;
// A pixel of the final edge map.
inline constexpr uint8_t kEdgeMark = 255;

// ---- The fire-colour rule ------------------------------------------------------------------

inline constexpr uint32_t kFireRed = 255;         // red exactly 255
inline constexpr uint32_t kFireGreenAbove = 200;  // green above 200
inline constexpr uint32_t kFireBlueAbove = 100;   // blue above 100 ...
inline constexpr uint32_t kFireBlueBelow = 200;   // ... and below 200

// Red 255, green above 200, blue above 100 and below 200; alpha unused. The tests are joined
// with & rather than && and the blue range is one unsigned comparison, so that a loop over
// pixels has no branch and vectorises; for channels 0..255 this is the plain rule.
constexpr bool IsFireColor(uint32_t red, uint32_t green, uint32_t blue) {
  return (red == kFireRed) & (green > kFireGreenAbove) &
         (blue - (kFireBlueAbove + 1) < kFireBlueBelow - kFireBlueAbove - 1);
}

// ---- Grey levels ---------------------------------------------------------------------------

// Red weighs 0.11 and blue 0.3, not the usual luma weights.
inline constexpr double kGreyRedWeight = 0.11;
inline constexpr double kGreyGreenWeight = 0.59;
inline constexpr double kGreyBlueWeight = 0.3;

// The integer part of R * 0.11 + G * 0.59 + B * 0.3, added left to right in doubles: some
// neutral greys come out one level lower than their channels. Each product and sum is one
// IEEE operation, so a vector lane gives the scalar expression's bits.
constexpr int32_t GreyLevel(int32_t red, int32_t green, int32_t blue) {
  double level = static_cast<double>(red) * kGreyRedWeight;
  level += static_cast<double>(green) * kGreyGreenWeight;
  level += static_cast<double>(blue) * kGreyBlueWeight;
  return static_cast<int32_t>(level);
}

// ---- Morphology ----------------------------------------------------------------------------

// The colour half: two dilations, then one erosion.
inline constexpr int32_t kColorDilations = 2;
inline constexpr int32_t kColorErosions = 1;
// Dilation scans 1 <= x <= width - 2 (rows alike) and clears the one-cell frame; erosion
// scans 2 <= x <= width - 3 and leaves its two-cell frame as it was.
inline constexpr int32_t kDilationFrame = 1;
inline constexpr int32_t kErosionFrame = 2;
// Erosion never tests the upper-left diagonal neighbour (x - 1, y - 1); its other eight
// window cells clear the cell when one holds exactly 0.
constexpr bool ErosionTests(int32_t rowOffset, int32_t columnOffset) {
  return !(rowOffset < 0 && columnOffset < 0);
}

// ---- The edge detector ---------------------------------------------------------------------

inline constexpr double kEdgeSigma = 0.4;
inline constexpr double kLowThresholdRatio = 0.4;
inline constexpr double kHighThresholdRatio = 0.79;
// The value of pi in the kernel's normalising factor: five decimals, not the library's pi.
inline constexpr double kKernelPi = 3.14159;
// The kernel has 2 * ceil(3 * sigma) + 1 taps.
inline constexpr double kKernelRadiusPerSigma = 3.0;
inline constexpr int32_t kMagnitudeBins = 1024;

// A smoothed level from the column pass's weighted sum: the integer part of the sum is taken
// before the division by the weight total, and the quotient truncated again. Dividing first
// would round some pixels one level higher.
inline uint8_t SmoothedLevel(double weightedSum, double weightTotal) {
  const int32_t wholeSum = static_cast<int32_t>(weightedSum);
  return static_cast<uint8_t>(static_cast<int32_t>(wholeSum / weightTotal));
}

// The magnitude of a gradient: integer part of sqrt(dx * dx + dy * dy) + 0.5, the squares in
// integers, the root in doubles.
inline int32_t RoundedMagnitude(int32_t dx, int32_t dy) {
  const int32_t squares = dx * dx + dy * dy;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(squares)) + 0.5);
}

// The suppression's test of one pixel of magnitude `magnitude` with differences of absolute
// values `absX`, `absY`: the weight is the smaller over the larger, the magnitudes on the two
// sides along the gradient are t * a + (1 - t) * b and t * c + (1 - t) * d, and the pixel is
// a candidate when it is not less (>=) than both. A magnitude of 0 or a zero gradient is never
// a candidate; the divisor of 1 only keeps that case's arithmetic defined. Every part is
// evaluated, so a loop over pixels has no branch.
inline bool IsLocalMaximum(int32_t magnitude, int32_t absX, int32_t absY, int32_t a, int32_t b,
                           int32_t c, int32_t d) {
  const int32_t larger = absX > absY ? absX : absY;
  const int32_t smaller = absX > absY ? absY : absX;
  const double weight = static_cast<double>(smaller) / static_cast<double>(larger > 0 ? larger : 1);
  const double oneSide = weight * a + (1.0 - weight) * b;
  const double otherSide = weight * c + (1.0 - weight) * d;
  return (magnitude != 0) & (larger != 0) & (magnitude >= oneSide) & (magnitude >= otherSide);
}

struct EdgeThresholds {
  int32_t high = 0;
  int32_t low = 0;
};

// The hysteresis thresholds from the candidates' histogram of binCount bins (bins(m) counts
// the candidates of magnitude m). high is the first bin from 1 up at which the running count
// reaches total x highRatio (rounded), but the scan stops below the highest non-empty bin, so
// the candidates there are always strong; high is at least 1. low is high x lowRatio,
// rounded.
template <typename Bins>
EdgeThresholds ThresholdsFromHistogram(const Bins& bins, int32_t binCount, double highRatio,
                                       double lowRatio) {
  int64_t total = 0;
  for (int32_t m = 0; m < binCount; ++m) {
    total += bins(m);
  }
  int32_t top = 0;
  for (int32_t m = binCount - 1; m >= 1; --m) {
    if (bins(m) != 0) {
      top = m;
      break;
    }
  }
  const int64_t target = static_cast<int64_t>(static_cast<double>(total) * highRatio + 0.5);
  int32_t i = 1;
  int64_t running = binCount > 1 ? bins(1) : 0;
  while (i < top - 1 && running < target) {
    ++i;
    running += bins(i);
  }
  EdgeThresholds thresholds;
  thresholds.high = i;
  thresholds.low = static_cast<int32_t>(i * lowRatio + 0.5);
  return thresholds;
}

// ---- The colour measure --------------------------------------------------------------------

// A colour measure above this (91 or more) means fire colour is present.
inline constexpr int32_t kFirePixelThreshold = 90;
// A row's cells are summed and the sum divided by this, truncating: a remainder is dropped
// once per row, not once per cell.
inline constexpr int32_t kCellsPerCount = 255;

constexpr int32_t ColorVerdict(int32_t measure) {
  return measure > kFirePixelThreshold ? 1 : 0;
}

// The measure's sums are 32-bit signed values that wrap; adding in unsigned arithmetic and
// converting back gives that wrap without signed overflow.
constexpr int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---- The flame-shape test ------------------------------------------------------------------

inline constexpr int32_t kFewestShapeRows = 5;
// The upper scanned row is height / 4; the lower one is the fifth from the bottom.
inline constexpr int32_t kShapeBandDivisor = 4;
inline constexpr int32_t kLowerRowFromBottom = 5;
inline constexpr double kUpperFirstColumnRatio = 0.25;
inline constexpr double kUpperSpanRatio = 0.14285714285714285;
inline constexpr double kLowerFirstColumnRatio = 0.25;
inline constexpr double kLowerSpanRatio = 0.5;

// The rows the test reads in a map of `height` rows (at least kFewestShapeRows): the two
// scanned rows and the two bands. Rows quarter .. 3 * quarter - 1 belong to neither band; the
// bottom band takes the rows left over when the height is not a multiple of four.
struct ShapeRows {
  int32_t upperRow = 0;
  int32_t lowerRow = 0;
  int32_t topEnd = 0;       // the top band is rows 0 .. topEnd - 1
  int32_t bottomBegin = 0;  // the bottom band is rows bottomBegin .. height - 1
};

constexpr ShapeRows ShapeRowsOf(int32_t height) {
  const int32_t quarter = height / kShapeBandDivisor;
  return ShapeRows{quarter, height - kLowerRowFromBottom, quarter, 3 * quarter};
}

// The first and last edge cell of a row of `width` cells. The forward scan stops before the
// last column (the rule of the test, not an off-by-one); when it finds an edge cell, the
// backward scan from the last column finds the last one, and cannot run past the first.
template <typename Cell>
EdgeRowScan ScanEdgeRow(const Cell* cells, int32_t width, int32_t row) {
  EdgeRowScan scan;
  scan.row = row;
  const Cell* end = cells + std::max(width - 1, int32_t{0});
  const Cell* first = std::find(cells, end, static_cast<Cell>(kEdgeMark));
  if (first == end) {
    return scan;
  }
  scan.first = static_cast<int32_t>(first - cells);
  for (int32_t x = width - 1; x >= 0; --x) {
    if (cells[x] == static_cast<Cell>(kEdgeMark)) {
      scan.last = x;
      break;
    }
  }
  return scan;
}

// The evidence of a map too short to test.
constexpr ShapeEvidence TooShortShapeEvidence(int32_t width, int32_t height) {
  ShapeEvidence evidence;
  evidence.width = width;
  evidence.height = height;
  evidence.tooShort = true;
  return evidence;
}

// True when upper and lower fit the scans of a map of width x height (at least
// kFewestShapeRows rows): each on its row of ShapeRowsOf, its columns inside the row, the last
// not before the first. A reader of evidence kept elsewhere (a store's row, a shard's record)
// checks this before it judges the evidence again, whose spans would overflow otherwise.
constexpr bool IsScanOfMap(int32_t width, int32_t height, const EdgeRowScan& upper,
                           const EdgeRowScan& lower) {
  const auto fits = [width](const EdgeRowScan& scan) {
    const auto inside = [width](const std::optional<int32_t>& column) {
      return !column || (*column >= 0 && *column < width);
    };
    return inside(scan.first) && inside(scan.last) &&
           (!scan.first || !scan.last || *scan.first <= *scan.last);
  };
  const ShapeRows rows = ShapeRowsOf(height);
  return height >= kFewestShapeRows && upper.row == rows.upperRow && lower.row == rows.lowerRow &&
         fits(upper) && fits(lower);
}

// The shape test's judgement of what the scans found, for a map of width x height (at least
// kFewestShapeRows rows): every condition with its value, bound and answer, and the first that
// failed. A condition on a row without an edge cell has no value and fails.
constexpr ShapeEvidence JudgeFlameShape(int32_t width, int32_t height, int32_t topSum,
                                        int32_t bottomSum, const EdgeRowScan& upper,
                                        const EdgeRowScan& lower) {
  ShapeEvidence evidence;
  evidence.width = width;
  evidence.height = height;
  evidence.tooShort = false;
  evidence.topSum = topSum;
  evidence.bottomSum = bottomSum;
  evidence.upper = upper;
  evidence.lower = lower;
  const double widthAsReal = static_cast<double>(width);
  const auto set = [&](ShapeCondition condition, std::optional<double> value, double bound,
                       bool held) {
    evidence.checks[static_cast<std::size_t>(condition)] = ShapeCheck{value, bound, held};
  };
  set(ShapeCondition::kTopBelowBottom, static_cast<double>(topSum), static_cast<double>(bottomSum),
      topSum < bottomSum);
  const auto firstColumn = [](const EdgeRowScan& scan) -> std::optional<double> {
    if (!scan.first) {
      return std::nullopt;
    }
    return static_cast<double>(*scan.first);
  };
  const auto span = [](const EdgeRowScan& scan) -> std::optional<double> {
    if (!scan.first || !scan.last) {
      return std::nullopt;
    }
    return static_cast<double>(*scan.last - *scan.first);
  };
  const auto above = [](std::optional<double> value, double bound) {
    return value.has_value() && *value > bound;
  };
  const auto below = [](std::optional<double> value, double bound) {
    return value.has_value() && *value < bound;
  };
  const double upperFirstBound = widthAsReal * kUpperFirstColumnRatio;
  const double upperSpanBound = widthAsReal * kUpperSpanRatio;
  const double lowerFirstBound = widthAsReal * kLowerFirstColumnRatio;
  const double lowerSpanBound = widthAsReal * kLowerSpanRatio;
  set(ShapeCondition::kUpperStartsRight, firstColumn(upper), upperFirstBound,
      above(firstColumn(upper), upperFirstBound));
  set(ShapeCondition::kUpperSpansWide, span(upper), upperSpanBound,
      above(span(upper), upperSpanBound));
  set(ShapeCondition::kLowerStartsLeft, firstColumn(lower), lowerFirstBound,
      below(firstColumn(lower), lowerFirstBound));
  set(ShapeCondition::kLowerSpansWide, span(lower), lowerSpanBound,
      above(span(lower), lowerSpanBound));
  for (std::size_t i = 0; i < kShapeConditionCount; ++i) {
    if (!evidence.checks[i].held) {
      evidence.firstFailed = static_cast<ShapeCondition>(i);
      break;
    }
  }
  return evidence;
}

}  // namespace tarquel
