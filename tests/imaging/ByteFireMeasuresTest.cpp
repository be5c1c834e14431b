#include "imaging/ByteFireMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "reference/FireMeasures.h"
#include "tests/imaging/ByteTestSupport.h"

namespace tarquel {
namespace {

using reference::PixelGrid;

using testing::GridFromBytes;
using testing::RandomBytes;
using testing::RandomExtent;

TEST(MeasureFireMaskBytes, MatchesMeasureFireRowsOnRandomMasks) {
  std::mt19937 random(404);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t width = RandomExtent(random, 40);
    const int32_t height = RandomExtent(random, 40);
    const std::vector<uint8_t> mask = RandomBytes(random, width, height);
    const PixelGrid grid = GridFromBytes(mask, width, height);
    ASSERT_EQ(MeasureFireMaskBytes(mask.data(), width, height),
              MeasureFireRows(grid, width, height))
        << "trial " << trial << ", " << width << " x " << height;
  }
}

TEST(MeasureFireMaskBytes, WrapsLikeTheGridsSums) {
  // One row of 8.5 million 255s: its sum passes 2^31 and wraps to a negative count in both.
  const int32_t width = 8'500'000;
  const std::vector<uint8_t> mask(width, 255);
  const PixelGrid grid = GridFromBytes(mask, width, 1);
  const int32_t plain = MeasureFireRows(grid, width, 1);
  EXPECT_LT(plain, 0);
  EXPECT_EQ(MeasureFireMaskBytes(mask.data(), width, 1), plain);
}

// An edge map in which the flame test passes on some draws and fails on others: edges on the
// two scanned rows at random columns, and random edge pixels in the two bands.
std::vector<uint8_t> RandomEdgeMap(std::mt19937& random, int32_t width, int32_t height) {
  std::vector<uint8_t> edges = RandomBytes(random, width, height);
  if (std::uniform_int_distribution<int>(0, 1)(random) == 0 || height < 5 || width == 0) {
    return edges;
  }
  std::fill(edges.begin(), edges.end(), 0);
  std::uniform_int_distribution<int32_t> column(0, width - 1);
  const int32_t rows[] = {height / 4, height - 5};
  for (const int32_t y : rows) {
    for (int k = 0; k < 2; ++k) {
      edges[static_cast<std::size_t>(y) * width + column(random)] = 255;
    }
  }
  const int extra = std::uniform_int_distribution<int>(0, 30)(random);
  std::uniform_int_distribution<int32_t> row(0, height - 1);
  for (int k = 0; k < extra; ++k) {
    edges[static_cast<std::size_t>(row(random)) * width + column(random)] = 255;
  }
  return edges;
}

TEST(TestFlameShapeBytes, MatchesTestFlameShapeOnRandomEdgeMaps) {
  std::mt19937 random(505);
  int passes = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int32_t width = RandomExtent(random, 60);
    const int32_t height = RandomExtent(random, 60);
    const std::vector<uint8_t> edges = RandomEdgeMap(random, width, height);
    const PixelGrid grid = GridFromBytes(edges, width, height);
    const int32_t expected = TestFlameShape(grid, width, height);
    ASSERT_EQ(TestFlameShapeBytes(edges.data(), width, height), expected)
        << "trial " << trial << ", " << width << " x " << height;
    passes += expected;
  }
  // The draws must reach both verdicts for the comparison to mean anything.
  EXPECT_GT(passes, 100);
}

TEST(CountSetBytes, CountsExactly255) {
  const std::vector<uint8_t> image = {255, 254, 0, 255, 128, 255};
  EXPECT_EQ(CountSetBytes(image.data(), 3, 2), 3);
  EXPECT_EQ(CountSetBytes(image.data(), 2, 1), 1);
  EXPECT_EQ(CountSetBytes(image.data(), -1, 2), 0);
}

// Bytes that tell a wrong comparison or a wrong lane apart: the two marks' neighbours, the
// signed edge 127/128, and noise.
std::vector<uint8_t> MarkedBytes(std::mt19937& random, std::size_t count) {
  static constexpr uint8_t kTelling[] = {0, 1, 127, 128, 254, 255, 255, 255};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> noise(0, 255);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) {
    const int choice = pick(random);
    byte = static_cast<uint8_t>(choice < 8 ? kTelling[choice] : noise(random));
  }
  return bytes;
}

// Every length around the vector width and the unrolled pair, at every offset within a
// vector, so that each of the vector loop, its tail and an unaligned start are reached.
TEST(SumOfBytes, MatchesAPlainSumAtEveryLengthAndOffset) {
  std::mt19937 random(405);
  for (std::size_t length = 0; length <= 100; ++length) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const std::vector<uint8_t> bytes = MarkedBytes(random, offset + length);
      uint64_t expected = 0;
      for (std::size_t i = offset; i < bytes.size(); ++i) {
        expected += bytes[i];
      }
      ASSERT_EQ(SumOfBytes(bytes.data() + offset, length), expected)
          << "length " << length << ", offset " << offset;
    }
  }
}

TEST(SumOfBytes, DoesNotWrapAt32Bits) {
  // 255 x count is past 2^32, where a 32-bit sum would wrap; the odd 5 reach the tail.
  const std::size_t count = (std::size_t{1} << 24) + (std::size_t{1} << 18) + 5;
  const std::vector<uint8_t> bytes(count, 255);
  EXPECT_EQ(SumOfBytes(bytes.data(), count), uint64_t{255} * count);
}

TEST(CountSetBytes, MatchesAPlainCountAtEveryLength) {
  std::mt19937 random(406);
  for (int32_t width = 0; width <= 70; ++width) {
    for (int32_t height = 0; height <= 3; ++height) {
      const std::vector<uint8_t> image =
          MarkedBytes(random, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      ASSERT_EQ(CountSetBytes(image.data(), width, height),
                std::count(image.begin(), image.end(), uint8_t{255}))
          << width << " x " << height;
    }
  }
}

}  // namespace
}  // namespace tarquel
