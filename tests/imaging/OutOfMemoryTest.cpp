// Every operator that needs working memory reports its absence by throwing std::bad_alloc and
// leaves its grid or plane as it was, so that the session can show its notice.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "edge/EdgeStream.h"
#include "imaging/ByteMorphology.h"
#include "imaging/Rules.h"
#include "reference/Morphology.h"
#include "tests/support/AllocationLimit.h"

namespace tarquel {
namespace {

using reference::DilateGrid;
using reference::ErodeGrid;
using reference::PixelGrid;

PixelGrid Pattern(int32_t width, int32_t height) {
  PixelGrid grid(width, height);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    grid.data()[i] = i % 7 < 3 ? 255 : 0;
  }
  return grid;
}

TEST(OutOfMemory, GridOperatorsThrowAndLeaveTheGridAlone) {
  struct Case {
    const char* name;
    void (*apply)(PixelGrid&, int32_t, int32_t);
  };
  const Case cases[] = {{"DilateGrid", DilateGrid}, {"ErodeGrid", ErodeGrid}};
  for (const Case& c : cases) {
    PixelGrid grid = Pattern(100, 100);
    const PixelGrid before = grid;
    {
      // The two working copies take 40000 bytes each.
      testing::AllocationLimit limit(40000);
      EXPECT_THROW(c.apply(grid, 100, 100), std::bad_alloc) << c.name;
      EXPECT_GE(limit.refused(), 1u) << c.name;
    }
    EXPECT_EQ(grid, before) << c.name << " changed the grid";
    // Without the limit the same call runs and changes it.
    c.apply(grid, 100, 100);
    EXPECT_FALSE(grid == before) << c.name;
  }
}

TEST(OutOfMemory, ByteOperatorsThrow) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  // A row of 100000 bytes: the morphology's two saved rows need 200000.
  const int32_t width = 100000;
  EdgeWorkspace workspace;
  std::vector<uint8_t> edges(static_cast<std::size_t>(width) * 6);
  const Case cases[] = {
      {"DilateMaskBytes", [](std::vector<uint8_t>& p) { DilateMaskBytes(p.data(), width, 6); }},
      {"ErodeMaskBytes", [](std::vector<uint8_t>& p) { ErodeMaskBytes(p.data(), width, 6); }},
      {"CannyDetectBytes",
       [&](std::vector<uint8_t>& p) {
         // The smoothing's ring of rows of doubles is the allocation that fails.
         CannyDetectBytes(p.data(), width, 6, kEdgeSigma, kLowThresholdRatio, kHighThresholdRatio,
                          1, workspace, edges.data());
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(static_cast<std::size_t>(width) * 6, 255);
    testing::AllocationLimit limit(150000);
    EXPECT_THROW(c.apply(plane), std::bad_alloc) << c.name;
  }
}

}  // namespace
}  // namespace tarquel
