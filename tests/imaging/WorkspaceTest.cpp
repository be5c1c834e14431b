// The reusable buffers of the byte operators: they keep their block for smaller requests, grow
// for larger ones, and a workspace frees them all on Release.

#include "imaging/Workspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tarquel {
namespace {

TEST(ReusableBuffer, KeepsItsBlockForSmallerRequestsAndGrowsForLarger) {
  ReusableBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 0u);
  uint8_t* first = buffer.Reserve<uint8_t>(1000);
  ASSERT_NE(first, nullptr);
  std::memset(first, 7, 1000);
  EXPECT_GE(buffer.capacity(), 1000u);
  uint8_t* again = buffer.Reserve<uint8_t>(10);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[9], 7) << "a smaller request reuses the block as it was left";

  // A large block: at least the request, aligned for huge pages, every byte writable.
  constexpr std::size_t kLarge = (std::size_t{5} << 20) + 3;
  uint16_t* large = buffer.Reserve<uint16_t>(kLarge / 2);
  ASSERT_NE(large, nullptr);
  EXPECT_GE(buffer.capacity(), kLarge / 2 * 2);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large) % (std::size_t{2} << 20), 0u);
  std::memset(large, 0xAB, kLarge / 2 * 2);

  buffer.Release();
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_NE(buffer.Reserve<uint8_t>(1), nullptr);
}

TEST(ReusableBuffer, RefusesACountWhoseBytesOverflow) {
  ReusableBuffer buffer;
  EXPECT_THROW(buffer.Reserve<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(AnalysisWorkspace, ReleaseFreesEveryBuffer) {
  AnalysisWorkspace workspace;
  workspace.plane.Reserve<uint8_t>(100);
  workspace.edges.Reserve<uint8_t>(100);
  workspace.edge.smoothed.Reserve<uint8_t>(100);
  workspace.edge.magnitudes.Reserve<uint16_t>(100);
  workspace.edge.planes.Reserve<uint64_t>(100);
  workspace.edge.workList.resize(100);
  workspace.Release();
  EXPECT_EQ(workspace.plane.capacity(), 0u);
  EXPECT_EQ(workspace.edges.capacity(), 0u);
  EXPECT_EQ(workspace.edge.smoothed.capacity(), 0u);
  EXPECT_EQ(workspace.edge.magnitudes.capacity(), 0u);
  EXPECT_EQ(workspace.edge.planes.capacity(), 0u);
  EXPECT_EQ(workspace.edge.workList.capacity(), 0u);
}

}  // namespace
}  // namespace tarquel
