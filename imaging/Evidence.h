#pragma once
// What the flame-shape test saw: the figures it compared, the bounds it compared them with and
// the answer of each of its five conditions. The 0/1 verdict is derived from these, so the
// window, the command-line record and the tests all read one account of why a picture passed
// or failed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarquel {

// One scanned row of an edge map: its index, and the first and last edge column that the
// row's scans found (none when the forward scan, which stops one column short of the end,
// found no edge cell).
struct EdgeRowScan {
  int32_t row = 0;
  std::optional<int32_t> first;
  std::optional<int32_t> last;

  friend bool operator==(const EdgeRowScan&, const EdgeRowScan&) = default;
};

// The five conditions of the shape test, in the order the verdict takes them.
enum class ShapeCondition : int32_t {
  kTopBelowBottom = 0,    // a: top band sum < bottom band sum
  kUpperStartsRight = 1,  // b: upper row's first edge column > width x 0.25
  kUpperSpansWide = 2,    // c: upper row's last - first > width x 0.14285714285714285
  kLowerStartsLeft = 3,   // d: lower row's first edge column < width x 0.25
  kLowerSpansWide = 4,    // e: lower row's last - first > width x 0.5
};
inline constexpr std::size_t kShapeConditionCount = 5;

// A one-letter name per condition, a to e, for records and messages.
constexpr std::string_view ShapeConditionName(ShapeCondition condition) {
  constexpr std::string_view kNames[kShapeConditionCount] = {"a", "b", "c", "d", "e"};
  return kNames[static_cast<std::size_t>(condition)];
}

// One condition as the test compared it: the value on its left side (none when the row it
// reads has no edge cell), the bound on its right side and whether it held. A condition
// without a value never holds.
struct ShapeCheck {
  std::optional<double> value;
  double bound = 0.0;
  bool held = false;

  friend bool operator==(const ShapeCheck&, const ShapeCheck&) = default;
};

struct ShapeEvidence {
  int32_t width = 0;  // the width and height the test ran on, after clamping
  int32_t height = 0;
  bool tooShort = true;   // fewer than 5 rows: nothing is scanned and the test fails
  int32_t topSum = 0;     // edge cells of rows 0 .. height / 4 - 1 (row sums / 255, wrapping)
  int32_t bottomSum = 0;  // edge cells of rows 3 * (height / 4) .. height - 1
  EdgeRowScan upper;      // row height / 4
  EdgeRowScan lower;      // row height - 5
  // Every condition is evaluated, also after one has failed.
  std::array<ShapeCheck, kShapeConditionCount> checks{};
  // The first condition that did not hold, where the verdict stopped; none when all held or
  // when the map was too short.
  std::optional<ShapeCondition> firstFailed;

  const ShapeCheck& check(ShapeCondition condition) const {
    return checks[static_cast<std::size_t>(condition)];
  }
  // The shape verdict: 1 when the map had enough rows and every condition held, else 0.
  int32_t Verdict() const { return !tooShort && !firstFailed.has_value() ? 1 : 0; }

  friend bool operator==(const ShapeEvidence&, const ShapeEvidence&) = default;
};

}  // namespace tarquel
