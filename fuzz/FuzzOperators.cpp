// fuzz_operators: small grids of any size from 0 x 0 to 64 x 64 and any cell values, through
// every grid operator, each handed a width and height that may be negative, smaller than the
// grid or far larger. Each contract is checked cell by cell; a broken one aborts.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "edge/EdgeStream.h"
#include "fuzz/FuzzSupport.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteFireMeasures.h"
#include "imaging/ByteGrey.h"
#include "imaging/ByteMorphology.h"
#include "imaging/Grid.h"
#include "platform/Argb.h"
#include "platform/Picture.h"
#include "reference/EdgeDetector.h"
#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "reference/Morphology.h"
#include "reference/PixelGrid.h"

namespace tarquel::fuzz {
namespace {

using reference::AllocatePixelGrid;
using reference::CannyDetect;
using reference::PixelGrid;

// The checks walk the grid cell by cell, so this side bounds their cost: at most 64 x 64 = 4096
// cells a case.
constexpr int32_t kLargestSide = 64;
// Requested sizes run from below zero to twice the largest grid.
constexpr int32_t kSmallestRequest = -3;
// 130, so a request can overshoot even the largest grid by 66 cells; an operator that trusted the
// request instead of clamping it would run past the cells.
constexpr int32_t kLargestRequest = 2 * kLargestSide + 2;

// Values that sit on either side of the ones the operators compare against.
constexpr std::array<int32_t, 10> kTrickyValues = {0, 255, 128, 1, 254, 256, -1, -255, 511, 127};

// kPixels: ARGB values that fall on either side of every bound of the fire-colour rule.
enum class Filling { kMask, kTricky, kAny, kGrey, kPixels };

// One input as every check sees it. The checks take it const, and those whose operator works in
// place copy the grid first, so grid stays the "before" state and the order of the checks does not
// matter.
struct Case {
  PixelGrid grid;
  // Kept after the cells are filled because CheckGridEdgeDetection needs it to tell whether the
  // cells are plain grey levels.
  Filling filling = Filling::kMask;
  int32_t requestedWidth = 0;
  int32_t requestedHeight = 0;
  // Read by CheckCanny alone; the grid wrapper of the detector takes no sigma and is compared at
  // kEdgeSigma.
  double sigma = kEdgeSigma;
};

// Turns the input bytes into a case. The order of the reads is what gives each byte its meaning,
// so moving, adding or dropping a read changes what an already saved input stands for.
Case ReadCase(ByteReader& reader) {
  Case input;
  const int32_t width = reader.InRange(0, kLargestSide);
  const int32_t height = reader.InRange(0, kLargestSide);
  // The upper bound must stay the index of the last Filling: a sixth value added to the enum is
  // not drawn until the 4 becomes 5.
  input.filling = static_cast<Filling>(reader.InRange(0, 4));
  input.requestedWidth = reader.InRange(kSmallestRequest, kLargestRequest);
  input.requestedHeight = reader.InRange(kSmallestRequest, kLargestRequest);
  // kEdgeSigma fills two of the four places, so half of the indexes pick the setting the analysis
  // itself uses.
  constexpr std::array<double, 4> kSigmas = {kEdgeSigma, kEdgeSigma, 1.0, 2.0};
  input.sigma = kSigmas[reader.InRange(0, 3)];
  input.grid = AllocatePixelGrid(width, height);
  uint8_t bits = 0;
  for (std::size_t i = 0; i < input.grid.size(); ++i) {
    int32_t& cell = input.grid.data()[i];
    switch (input.filling) {
      case Filling::kMask:
        // One byte serves eight cells, lowest bit first: 0x05 sets the first and third cell of its
        // group to 255 and clears the other six. The groups follow the cell index, not the rows,
        // so a group may run over a row's end.
        if (i % 8 == 0) {
          bits = reader.Byte();
        }
        cell = (bits >> (i % 8) & 1) != 0 ? 255 : 0;
        break;
      case Filling::kTricky:
        // The remainder keeps any byte inside the table: 255 % 10 is 5, which picks 256.
        cell = kTrickyValues[reader.Byte() % kTrickyValues.size()];
        break;
      case Filling::kAny:
        cell = reader.Int32();
        break;
      case Filling::kGrey:
        cell = reader.Byte();
        break;
      case Filling::kPixels: {
        // Four statements rather than four calls inside MakeArgb, since C++ leaves the order in
        // which arguments are evaluated open and the same input could then give different pixels
        // under another compiler.
        const uint8_t red = reader.Byte();
        const uint8_t green = reader.Byte();
        const uint8_t blue = reader.Byte();
        const uint8_t alpha = reader.Byte();
        // A byte below 128 is steered near the rule's bounds, one from 128 up is kept. Red becomes
        // 255, green lands in 196 to 205 and blue in 96 to 203: green 57 gives 196 + 7 = 203, blue
        // 120 gives 96 + 12 = 108.
        cell = static_cast<int32_t>(MakeArgb(alpha, red < 128 ? 255 : red,
                                             green < 128 ? 196 + green % 10 : green,
                                             blue < 128 ? 96 + blue % 108 : blue));
        break;
      }
    }
  }
  return input;
}

// A grid with no cells counts as a mask; its measure and its count of set cells are then both 0.
bool IsMask(const PixelGrid& grid) {
  return std::all_of(grid.data(), grid.data() + grid.size(),
                     [](int32_t cell) { return cell == 0 || cell == 255; });
}

// The size an operator may touch: the requested one clamped to the grid.
struct Extent {
  int32_t width;
  int32_t height;
  // Tests the upper bounds only, so x and y must not be negative; the callers pass loop indexes
  // that start at 0.
  bool Contains(int32_t x, int32_t y) const { return x < width && y < height; }
};

// For a grid 40 wide, a request of -3 gives 0, 25 stays 25 and 130 gives 40.
Extent Clamped(const Case& input) {
  return {std::clamp(input.requestedWidth, 0, input.grid.width()),
          std::clamp(input.requestedHeight, 0, input.grid.height())};
}

// The expected cells are worked out from the untouched input.grid, so an in-place dilation that
// reads neighbours it has already overwritten is caught.
void CheckDilation(const Case& input) {
  PixelGrid grid = input.grid;
  DilateGrid(grid, input.requestedWidth, input.requestedHeight);
  const PixelGrid& before = input.grid;
  const Extent extent = Clamped(input);
  for (int32_t y = 0; y < grid.height(); ++y) {
    for (int32_t x = 0; x < grid.width(); ++x) {
      const int32_t cell = grid[y][x];
      if (!extent.Contains(x, y)) {
        TARQUEL_FUZZ_CHECK(cell == before[y][x], "dilation leaves cells past the size alone");
        continue;
      }
      TARQUEL_FUZZ_CHECK(cell == 0 || cell == 255, "dilation writes only 0 and 255");
      // The frame belongs to the clamped size, not to the grid: in a grid 20 wide with 10
      // requested, columns 0 and 9 are cleared while 10 to 19 keep their values. A size of one or
      // two cells across is all frame.
      const bool frame = x == 0 || y == 0 || x == extent.width - 1 || y == extent.height - 1;
      if (frame) {
        TARQUEL_FUZZ_CHECK(cell == 0, "dilation clears the one-cell frame");
        continue;
      }
      bool anySet = false;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          // Past the frame test x and y lie between 1 and the extent less 2, so all nine reads
          // stay inside the extent. Only an exact 255 spreads; 256, 254 or -1 do not.
          anySet = anySet || before[y + dy][x + dx] == 255;
        }
      }
      TARQUEL_FUZZ_CHECK(cell == (anySet ? 255 : 0), "dilation sets exactly the cells near 255");
    }
  }
}

// Erosion differs from dilation in three ways that the checks below pin down: a margin of two
// cells it leaves as it is instead of clearing, a neighbourhood with one corner left out, and
// surviving cells that keep their own value.
void CheckErosion(const Case& input) {
  PixelGrid grid = input.grid;
  ErodeGrid(grid, input.requestedWidth, input.requestedHeight);
  const PixelGrid& before = input.grid;
  const Extent extent = Clamped(input);
  for (int32_t y = 0; y < grid.height(); ++y) {
    for (int32_t x = 0; x < grid.width(); ++x) {
      const int32_t cell = grid[y][x];
      TARQUEL_FUZZ_CHECK(cell != 255 || before[y][x] == 255,
                         "erosion never creates a 255 that was not there");
      // An extent 10 across is scanned from 2 to 7, one 5 across at 2 alone, and anything smaller
      // not at all.
      const bool scanned = extent.Contains(x, y) && x >= 2 && y >= 2 && x <= extent.width - 3 &&
                           y <= extent.height - 3;
      if (!scanned) {
        TARQUEL_FUZZ_CHECK(cell == before[y][x], "erosion keeps the cells it does not scan");
        continue;
      }
      bool anyClear = false;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          // A 0 at the upper left alone must not clear the cell. The cell itself is among the
          // eight tested, which changes nothing, as a 0 stays 0 either way.
          const bool upperLeft = dx == -1 && dy == -1;
          anyClear = anyClear || (!upperLeft && before[y + dy][x + dx] == 0);
        }
      }
      // A cell that survives is not normalised to 255: a 128 with no tested 0 stays 128.
      TARQUEL_FUZZ_CHECK(cell == (anyClear ? 0 : before[y][x]),
                         "erosion clears exactly the cells with a tested 0");
    }
  }
}

// Recomputes the measure independently, one row at a time, over the clamped size only.
void CheckMeasure(const Case& input) {
  const Extent extent = Clamped(input);
  const PixelGrid& grid = input.grid;
  const int32_t measure = MeasureFireRows(grid, input.requestedWidth, input.requestedHeight);
  // Row sums and the total wrap as 32-bit values; unsigned arithmetic gives that wrap.
  uint32_t total = 0;
  int32_t setCells = 0;
  for (int32_t y = 0; y < extent.height; ++y) {
    uint32_t rowSum = 0;
    for (int32_t x = 0; x < extent.width; ++x) {
      rowSum += static_cast<uint32_t>(grid[y][x]);
      setCells += grid[y][x] == 255;
    }
    // The division is signed, truncates toward zero and is done for each row. Two rows that sum to
    // 254 add 0 each, although 508 / 255 would be 1, and a row sum of -255 adds -1. Dividing the
    // grand total instead would give another figure.
    total += static_cast<uint32_t>(static_cast<int32_t>(rowSum) / 255);
  }
  TARQUEL_FUZZ_CHECK(measure == static_cast<int32_t>(total), "the measure is the row-sum rule");
  // In a mask each row sum is 255 times its set cells, so the division is exact: 64 set cells give
  // 16320 / 255 = 64. IsMask looks at the whole grid, so an odd cell outside the extent merely
  // skips this check.
  if (IsMask(grid)) {
    TARQUEL_FUZZ_CHECK(measure == setCells, "the measure of a mask is its count of 255 cells");
  }
}

// Checks only the bounds of the answer; the verdict itself is compared between the grid and byte
// versions in CheckByteTwins.
void CheckFlameShape(const Case& input) {
  const int32_t verdict = TestFlameShape(input.grid, input.requestedWidth, input.requestedHeight);
  TARQUEL_FUZZ_CHECK(verdict == 0 || verdict == 1, "the shape test answers 0 or 1");
  if (Clamped(input).height < 5) {
    TARQUEL_FUZZ_CHECK(verdict == 0, "fewer than five rows never pass the shape test");
  }
}

// edges must hold width x height values, row after row with no padding.
void CheckEdgeMap(const std::vector<uint8_t>& edges, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t value = edges[static_cast<std::size_t>(y) * width + x];
      TARQUEL_FUZZ_CHECK(value == 0 || value == kEdgeMark, "the edge map holds only 0 and 255");
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      // Below 3 pixels across every pixel is a border pixel, so such pictures give all 0.
      TARQUEL_FUZZ_CHECK(!border || value == 0, "the edge map has nothing on its border");
    }
  }
}

// Runs the detector on buffers of exactly the picture's size, so that any access past them
// is caught; the edge buffer starts as a value the detector never writes, so that a byte it
// leaves unwritten shows up too.
std::vector<uint8_t> RunCanny(const std::vector<uint8_t>& grey, int32_t width, int32_t height,
                              double sigma) {
  constexpr uint8_t kUnwritten = 77;
  std::vector<uint8_t> edges(grey.size(), kUnwritten);
  CannyDetect(grey.data(), width, height, sigma, kLowThresholdRatio, kHighThresholdRatio,
              edges.data());
  // Checking here means that every map used as a reference has already passed the 0/255 and border
  // rules.
  CheckEdgeMap(edges, width, height);
  return edges;
}

// Keeps the low eight bits of each cell: 256 becomes 0, -1 and 511 become 255, and -255 becomes 1.
// Any filling thus gives usable byte input.
std::vector<uint8_t> LowBytes(const PixelGrid& grid) {
  std::vector<uint8_t> bytes(grid.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(grid.data()[i] & 0xFF);
  }
  return bytes;
}

// Names the first cell where a fast path and its reference part, before the check aborts.
bool SameCells(const std::vector<uint8_t>& fast, const PixelGrid& reference, const char* what) {
  // The loop runs over fast's length, so reference must hold at least as many cells; the size
  // comparison at the end reports a shorter fast. The width in the message cannot be 0, because a
  // grid without cells never enters the loop.
  for (std::size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != reference.data()[i]) {
      const auto width = static_cast<std::size_t>(reference.width());
      std::fprintf(stderr, "%s: first difference at (%zu, %zu): %d, reference %d\n", what,
                   i % width, i / width, fast[i], reference.data()[i]);
      return false;
    }
  }
  return fast.size() == reference.size();
}

// Widens each byte to a cell of 0 to 255. bytes must not hold more than width x height values, as
// the copy goes by its length.
PixelGrid GridOf(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
  PixelGrid grid = AllocatePixelGrid(width, height);
  std::copy(bytes.begin(), bytes.end(), grid.data());
  return grid;
}

// The byte detector must give CannyDetect's map bit for bit, whatever the sigma.
void CheckCanny(const Case& input) {
  const PixelGrid& grid = input.grid;
  const std::vector<uint8_t> grey = LowBytes(grid);
  const std::vector<uint8_t> reference = RunCanny(grey, grid.width(), grid.height(), input.sigma);
  // 77 is neither 0 nor 255, so a byte the detector leaves unwritten cannot match the reference
  // map.
  std::vector<uint8_t> bytes(grey.size(), 77);
  EdgeWorkspace workspace;
  CannyDetectBytes(grey.data(), grid.width(), grid.height(), input.sigma, kLowThresholdRatio,
                   kHighThresholdRatio, 1, workspace, bytes.data());
  TARQUEL_FUZZ_CHECK(
      SameCells(bytes, GridOf(reference, grid.width(), grid.height()), "CannyDetectBytes"),
      "the byte detector gives CannyDetect's map");
}

// The byte twins of the grid operators, on grids holding the same byte values: every cell,
// every figure and every verdict must agree.
void CheckByteTwins(const Case& input) {
  // The byte operators get a bare pointer and cannot know where the buffer ends, so they run at
  // the grid's own size, not at the requested one, which may be larger.
  const int32_t width = input.grid.width();
  const int32_t height = input.grid.height();
  const std::vector<uint8_t> bytes = LowBytes(input.grid);
  // The grid side is rebuilt from the bytes, not taken from input.grid: a cell of 256 is 0 as a
  // byte, and the two versions would then start from different values.
  const PixelGrid grid = GridOf(bytes, width, height);

  std::vector<uint8_t> dilated = bytes;
  DilateMaskBytes(dilated.data(), width, height);
  PixelGrid dilatedGrid = grid;
  DilateGrid(dilatedGrid, width, height);
  TARQUEL_FUZZ_CHECK(SameCells(dilated, dilatedGrid, "DilateMaskBytes"),
                     "byte dilation equals grid dilation");

  // Starts again from the original bytes, so a difference in erosion cannot come from the dilation
  // before it.
  std::vector<uint8_t> eroded = bytes;
  ErodeMaskBytes(eroded.data(), width, height);
  PixelGrid erodedGrid = grid;
  ErodeGrid(erodedGrid, width, height);
  TARQUEL_FUZZ_CHECK(SameCells(eroded, erodedGrid, "ErodeMaskBytes"),
                     "byte erosion equals grid erosion");

  TARQUEL_FUZZ_CHECK(
      MeasureFireMaskBytes(bytes.data(), width, height) == MeasureFireRows(grid, width, height),
      "the byte measure equals the grid measure");
  TARQUEL_FUZZ_CHECK(
      TestFlameShapeBytes(bytes.data(), width, height) == TestFlameShape(grid, width, height),
      "the byte shape test equals the grid shape test");
  TARQUEL_FUZZ_CHECK(CountSetBytes(bytes.data(), width, height) ==
                         std::count(bytes.begin(), bytes.end(), uint8_t{255}),
                     "CountSetBytes counts the 255 cells");

  // A negative size counts as 0: nothing may change.
  std::vector<uint8_t> untouched = bytes;
  // -1 - width is negative for every width: 64 gives -65 and 0 gives -1, where a plain -width
  // would give 0 for an empty grid. Each call spoils one dimension and keeps the other valid, so
  // both are tested alone.
  DilateMaskBytes(untouched.data(), -1 - width, height);
  ErodeMaskBytes(untouched.data(), width, -1 - height);
  TARQUEL_FUZZ_CHECK(untouched == bytes, "a negative size leaves the byte mask alone");
  TARQUEL_FUZZ_CHECK(MeasureFireMaskBytes(bytes.data(), -1, height) == 0 &&
                         TestFlameShapeBytes(bytes.data(), width, -1) == 0,
                     "a negative size measures nothing");
}

// The ARGB converters against the grid pass and the fire-colour rule, on the cells read as
// pixels.
void CheckPixelConverters(const Case& input) {
  const int32_t width = input.grid.width();
  const int32_t height = input.grid.height();
  // A grid without cells has no pixel to convert or compare.
  if (width == 0 || height == 0) {
    return;
  }
  // The array starts uninitialised; the copy that follows fills every element before anything
  // reads it.
  auto pixels = std::make_unique_for_overwrite<Argb[]>(input.grid.size());
  std::copy_n(input.grid.data(), input.grid.size(), pixels.get());
  std::vector<uint8_t> grey(input.grid.size(), 77);
  ConvertArgbToGrey(pixels.get(), width, height, grey.data());
  std::vector<uint8_t> mask(input.grid.size(), 77);
  ConvertArgbToFireMask(pixels.get(), width, height, mask.data());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const Argb pixel = pixels[i];
    // Alpha takes no part in the rule, so pixels that differ only in alpha must get the same mask
    // value.
    const bool fire = IsFireColor(RedOf(pixel), GreenOf(pixel), BlueOf(pixel));
    TARQUEL_FUZZ_CHECK(mask[i] == (fire ? 255 : 0), "the byte mask follows the fire-colour rule");
  }
  // The picture takes over the pixels here, so everything that reads them through the pointer, the
  // converters and the mask loop, has to come before this line.
  const Picture picture = Picture::FromPixels(width, height, std::move(pixels));
  PixelGrid greyGrid = AllocatePixelGrid(width, height);
  ToGrayGrid(picture, width, height, greyGrid);
  TARQUEL_FUZZ_CHECK(SameCells(grey, greyGrid, "ConvertArgbToGrey"),
                     "the byte grey levels equal the grey grid");
}

// The grid wrapper of the detector clamps like the other operators; on grey cells it gives
// the detector's own map at the fixed settings.
void CheckGridEdgeDetection(const Case& input) {
  PixelGrid grid = input.grid;
  AnalysisWorkspace workspace;
  DetectEdges(grid, input.requestedWidth, input.requestedHeight, workspace);
  const Extent extent = Clamped(input);
  std::vector<uint8_t> grey;
  for (int32_t y = 0; y < extent.height; ++y) {
    for (int32_t x = 0; x < extent.width; ++x) {
      // Gathers the extent's cells row by row into a packed buffer whose row length is
      // extent.width, not the grid's width.
      grey.push_back(static_cast<uint8_t>(input.grid[y][x] & 0xFF));
    }
  }
  // Only these two fillings hold nothing but 0 to 255, where the low byte is the cell itself. For
  // the others expected stays empty, and only the 0/255 rule and the untouched cells are checked.
  const std::vector<uint8_t> expected =
      input.filling == Filling::kGrey || input.filling == Filling::kMask
          ? RunCanny(grey, extent.width, extent.height, kEdgeSigma)
          : std::vector<uint8_t>();
  for (int32_t y = 0; y < grid.height(); ++y) {
    for (int32_t x = 0; x < grid.width(); ++x) {
      if (!extent.Contains(x, y)) {
        TARQUEL_FUZZ_CHECK(grid[y][x] == input.grid[y][x],
                           "edge detection leaves cells past the size alone");
        continue;
      }
      TARQUEL_FUZZ_CHECK(grid[y][x] == 0 || grid[y][x] == 255, "the edge grid is 0/255");
      if (!expected.empty()) {
        // The index uses the packed row length: with an extent 10 wide, the cell at x = 3, y = 2
        // is element 23, however wide the grid is.
        TARQUEL_FUZZ_CHECK(grid[y][x] == expected[static_cast<std::size_t>(y) * extent.width + x],
                           "the edge grid is the detector's map");
      }
    }
  }
}

}  // namespace

// Builds one case from the bytes and hands the same case to each check; a broken contract aborts
// inside a check, so reaching the return means they all held.
int FuzzOperatorsInput(const uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  const Case input = ReadCase(reader);
  CheckDilation(input);
  CheckErosion(input);
  CheckMeasure(input);
  CheckFlameShape(input);
  CheckCanny(input);
  CheckGridEdgeDetection(input);
  CheckByteTwins(input);
  CheckPixelConverters(input);
  return 0;
}

}  // namespace tarquel::fuzz
