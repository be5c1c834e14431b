/*
 * Checks how a picture is halved again and again into levels, and which level is drawn at a given
 * scale. Halving is tested first on small images worked out by hand, then on repeatable noise
 * against a slow, direct mean. The pyramid tests build on that and check the sizes, the shared
 * base and the choice of level. Images are built and compared as raw premultiplied 32-bit pixels,
 * so no colour conversion can hide a difference.
 */
#include "ui/ImagePyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"

namespace tarquel {
namespace {

using testing::MakeImage;

// A premultiplied image of the given pixels, row by row.
QImage Premultiplied(int width, int height, const std::vector<QRgb>& pixels) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The values are stored as they are, so the caller must pass them premultiplied. The vector
      // needs width x height entries.
      reinterpret_cast<QRgb*>(image.scanLine(y))[x] =
          pixels[static_cast<std::size_t>(y * width + x)];
    }
  }
  return image;
}

::testing::AssertionResult SameArgb(const QImage& actual, const QImage& expected) {
  // The sizes come first because the loops below use the actual image's bounds to read both
  // images.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.width() << " x " << actual.height() << " instead of "
           << expected.width() << " x " << expected.height();
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      // Reads stored 32-bit values, so both images need a format with four bytes per pixel, and
      // the same one for a fair comparison.
      const QRgb got = reinterpret_cast<const QRgb*>(actual.constScanLine(y))[x];
      const QRgb want = reinterpret_cast<const QRgb*>(expected.constScanLine(y))[x];
      if (got != want) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x" << std::hex
                                             << got << " instead of 0x" << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct HalvingRow {
  const char* name;
  QImage source;
  QImage expected;
};

TEST(HalveImage, AveragesEachTwoByTwoBlockAndTheCutBlocksAtOddEdges) {
  // Worked rows: the greys 0, 0, 1 and 1 give (2 + 2) / 4 = 1. In the 3 x 3 image the top right
  // block has just 0x10 and 0x28, whose mean is 0x1C; dividing by four there would darken the
  // edge.
  const HalvingRow rows[] = {
      {"four greys round half up",
       Premultiplied(2, 2, {0xFF000000, 0xFF000000, 0xFF010101, 0xFF010101}),
       Premultiplied(1, 1, {0xFF010101})},
      {"channels apart", Premultiplied(2, 2, {0xFF400000, 0xFF004000, 0xFF000040, 0xFF101010}),
       Premultiplied(1, 1, {0xFF141414})},
      {"3 x 3: blocks of 4, 2, 2 and 1",
       Premultiplied(3, 3,
                     {0xFF000000, 0xFF080808, 0xFF101010,  //
                      0xFF181818, 0xFF202020, 0xFF282828,  //
                      0xFF303030, 0xFF383838, 0xFF404040}),
       Premultiplied(2, 2, {0xFF101010, 0xFF1C1C1C, 0xFF343434, 0xFF404040})},
      {"one column",
       Premultiplied(1, 5, {0xFF000000, 0xFF020202, 0xFF040404, 0xFF060606, 0xFF0A0A0A}),
       Premultiplied(1, 3, {0xFF010101, 0xFF050505, 0xFF0A0A0A})},
      {"one pixel", Premultiplied(1, 1, {0x80402010}), Premultiplied(1, 1, {0x80402010})},
      // A transparent red and an opaque white: averaged premultiplied, the red weighs nothing.
      {"translucent, from unpremultiplied",
       MakeImage(2, 1,
                 [](int x, int) { return x == 0 ? QColor(255, 0, 0, 0) : QColor(Qt::white); }),
       Premultiplied(1, 1, {0x80808080})},
  };
  for (const HalvingRow& row : rows) {
    const QImage half = HalveImage(row.source);
    EXPECT_EQ(half.format(), QImage::Format_ARGB32_Premultiplied) << row.name;
    EXPECT_TRUE(SameArgb(half, row.expected)) << row.name;
  }
  // A null image must come back null, not as an image of one pixel.
  EXPECT_TRUE(HalveImage(QImage()).isNull());
}

// Every channel of every block, by the definition: the rounded mean of the pixels it has.
TEST(HalveImage, AgreesWithTheChannelMeansOnNoiseOfEveryOddAndEvenSize) {
  // A fixed seed makes each run use the same noise, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the shift drops the low bits, which are the least random
  // in such a generator.
  uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (const QSize size : {QSize(64, 48), QSize(65, 47), QSize(1, 9), QSize(9, 1), QSize(2, 2)}) {
    std::vector<QRgb> pixels;
    for (int i = 0; i < size.width() * size.height(); ++i) {
      const int alpha = static_cast<int>(next() % 256);
      // No channel may exceed alpha in a premultiplied pixel, so each is drawn from 0 to alpha;
      // with alpha 0 it can only be 0.
      const auto channel = [&] { return static_cast<int>(next() % (alpha + 1)); };
      pixels.push_back(qRgba(channel(), channel(), channel(), alpha));  // premultiplied
    }
    const QImage source = Premultiplied(size.width(), size.height(), pixels);
    const QImage half = HalveImage(source);
    // Odd sizes round up, so the last row or column keeps a pixel of its own: 65 x 47 becomes 33 x
    // 24.
    ASSERT_EQ(half.size(), QSize((size.width() + 1) / 2, (size.height() + 1) / 2));
    for (int y = 0; y < half.height(); ++y) {
      for (int x = 0; x < half.width(); ++x) {
        int sums[4] = {};
        int count = 0;
        // The upper bounds stop at the image's edge, so a cut block sums and counts the pixels it
        // really has: 4, 2 or 1.
        for (int sy = 2 * y; sy < std::min(2 * y + 2, size.height()); ++sy) {
          for (int sx = 2 * x; sx < std::min(2 * x + 2, size.width()); ++sx) {
            const QRgb pixel = pixels[static_cast<std::size_t>(sy * size.width() + sx)];
            sums[0] += qAlpha(pixel);
            sums[1] += qRed(pixel);
            sums[2] += qGreen(pixel);
            sums[3] += qBlue(pixel);
            ++count;
          }
        }
        // Adding half the count before dividing rounds halves up: a sum of 5 over 2 pixels gives
        // (5 + 1) / 2 = 3.
        const auto mean = [&](int sum) { return (sum + count / 2) / count; };
        const QRgb expected = qRgba(mean(sums[1]), mean(sums[2]), mean(sums[3]), mean(sums[0]));
        ASSERT_EQ(reinterpret_cast<const QRgb*>(half.constScanLine(y))[x], expected)
            << size.width() << " x " << size.height() << " at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(ImagePyramid, HalvesDownToOnePixelAndSharesItsBase) {
  const QImage base = Premultiplied(1000, 600, std::vector<QRgb>(600000, 0xFF336699));
  const ImagePyramid pyramid(base);
  ASSERT_EQ(pyramid.levelCount(), 11);  // 1000 x 600, 500 x 300, ..., 2 x 2, 1 x 1
  EXPECT_EQ(pyramid.size(), QSize(1000, 600));
  // The same address shows that level 0 shares the pixels of the base instead of copying them.
  EXPECT_EQ(pyramid.level(0).constBits(), base.constBits());
  EXPECT_EQ(pyramid.level(4).size(), QSize(63, 38));
  EXPECT_EQ(pyramid.level(10).size(), QSize(1, 1));
  for (int level = 1; level < pyramid.levelCount(); ++level) {
    const QImage& image = pyramid.level(level);
    EXPECT_EQ(image.size(), QSize((pyramid.level(level - 1).width() + 1) / 2,
                                  (pyramid.level(level - 1).height() + 1) / 2))
        << level;
    // A plain picture stays the same colour at every level, cut blocks included.
    EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), 0xFF336699u) << level;
  }

  const ImagePyramid none{QImage()};
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.size(), QSize(0, 0));
  // An empty pyramid has no level to draw from, so a caller must check for -1 before it asks for
  // one.
  EXPECT_EQ(none.LevelForScale(0.5), -1);
}

struct LevelRow {
  double scale;
  int level;
};

TEST(ImagePyramid, DrawsFromTheLevelJustAboveTheDisplayScale) {
  const ImagePyramid pyramid(Premultiplied(1000, 600, std::vector<QRgb>(600000, 0xFF000000)));
  // Level n has 1/2^n of the full size. A scale of 0.2501 still needs level 1, as level 2 offers
  // 0.25, while exactly 0.25 can use level 2. At 1e-9 the last level is the limit; zero, negative
  // and NaN scales fall back to level 0.
  const LevelRow rows[] = {
      {8.0, 0},   {1.0, 0},    {0.99, 0},   {0.5, 1},
      {0.49, 1},  {0.2501, 1}, {0.25, 2},   {0.126, 2},
      {0.125, 3}, {0.1, 3},    {0.0625, 4}, {0.001, 9},
      {1e-9, 10}, {0.0, 0},    {-1.0, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const LevelRow& row : rows) {
    EXPECT_EQ(pyramid.LevelForScale(row.scale), row.level) << "scale " << row.scale;
    const int level = pyramid.LevelForScale(row.scale);
    // Leaves out the rows where the level is a limit or a fallback, for which the two bounds need
    // not hold. NaN fails both comparisons and is left out as well.
    if (row.scale > 0 && row.scale < 1 && level + 1 < pyramid.levelCount()) {
      // Just above: this level has a pixel per display pixel, the next has not.
      EXPECT_GE(std::ldexp(1.0, -level), row.scale);
      EXPECT_LT(std::ldexp(1.0, -(level + 1)), row.scale);
    }
  }
  // A small picture has few levels: its coarsest serves every smaller scale.
  const ImagePyramid small(Premultiplied(4, 3, std::vector<QRgb>(12, 0xFF000000)));
  // 4 x 3, 2 x 2 and 1 x 1.
  EXPECT_EQ(small.levelCount(), 3);
  EXPECT_EQ(small.LevelForScale(0.01), 2);
}

}  // namespace
}  // namespace tarquel
