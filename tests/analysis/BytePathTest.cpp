// The byte path of the two halves against the reference pipeline (reference/), the PixelGrid
// path composed from the plain operators, on random pictures and on the shared photos.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"
#include "imaging/ByteFireMask.h"
#include "imaging/ByteGrey.h"
#include "reference/EdgeDetector.h"
#include "reference/FireMeasures.h"
#include "reference/GridSteps.h"
#include "reference/Morphology.h"
#include "reference/ReferencePipeline.h"
#include "tests/session/TestPictures.h"
#include "tests/support/SharedPhotos.h"

namespace tarquel {
namespace {

using reference::AllocatePixelGrid;
using reference::PixelGrid;

using testing::MakePicture;

::testing::AssertionResult SameCells(const ByteImage& actual, const PixelGrid& expected) {
  if (actual.width != expected.width() || actual.height != expected.height()) {
    return ::testing::AssertionFailure()
           << "size " << actual.width << " x " << actual.height << ", expected " << expected.width()
           << " x " << expected.height();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual.bytes[i] != expected.data()[i]) {
      return ::testing::AssertionFailure()
             << "first mismatch at (x, y) = (" << i % actual.width << ", " << i / actual.width
             << "): got " << +actual.bytes[i] << ", expected " << expected.data()[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs both halves, alone and through AnalyseFire, and holds every figure against the plain
// path's.
void ExpectSameAsPlainPath(const Picture& picture, const std::string& name) {
  SCOPED_TRACE(name + ", " + std::to_string(picture.width()) + " x " +
               std::to_string(picture.height()));
  const reference::Analysis plain = reference::AnalyseFire(picture);
  ByteImage mask, edges;
  const FireAnalysis result = AnalyseFire(picture, &mask, &edges);
  ASSERT_TRUE(SameCells(mask, plain.color.finalMask)) << "final mask";
  ASSERT_TRUE(SameCells(edges, plain.shape.edges)) << "edge map";
  EXPECT_EQ(result.colorMeasure, plain.color.evidence.measure);
  EXPECT_EQ(result.color, plain.color.evidence.measure > kFirePixelThreshold ? 1 : 0);
  EXPECT_EQ(result.shape, TestFlameShape(plain.shape.edges, picture.width(), picture.height()));
  EXPECT_EQ(result.edgePixels, plain.shape.edgePixels);
  // The evidence too, every figure of it.
  EXPECT_EQ(result.colorEvidence, plain.color.evidence);
  EXPECT_EQ(result.shapeEvidence, plain.shape.evidence);

  // The halves alone, in a workspace that has served a larger picture before.
  AnalysisWorkspace workspace;
  (void)AnalyseFire(testing::Flame(), workspace);
  int64_t edgePixels = -1;
  EXPECT_EQ(
      RunShapeHalf(picture, picture.width(), picture.height(), workspace, nullptr, &edgePixels),
      plain.shape.evidence);
  EXPECT_EQ(edgePixels, plain.shape.edgePixels);
  EXPECT_EQ(RunColorHalf(picture, picture.width(), picture.height(), workspace),
            plain.color.evidence);
}

// Colours that sit on the fire rule's bounds, fire colours, and the black and white of strong
// edges.
Argb RandomColor(std::mt19937& random) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<uint32_t> level(0, 255);
  const uint32_t bounds[] = {0, 99, 100, 101, 150, 199, 200, 201, 230, 254, 255};
  std::uniform_int_distribution<int> bound(0, 10);
  const int kind = percent(random);
  if (kind < 30) {
    return MakeArgb(level(random), 255, std::uniform_int_distribution<uint32_t>(201, 255)(random),
                    std::uniform_int_distribution<uint32_t>(101, 199)(random));
  }
  if (kind < 50) {
    return MakeArgb(255, bounds[bound(random)], bounds[bound(random)], bounds[bound(random)]);
  }
  if (kind < 75) {
    return percent(random) < 50 ? testing::kBlack : testing::kWhite;
  }
  return MakeArgb(level(random), level(random), level(random), level(random));
}

// Rectangles and flames of random colours, sometimes over one flame as large as the picture
// (whose shape test passes), sometimes with per-pixel noise.
Picture RandomPicture(std::mt19937& random, int32_t width, int32_t height) {
  std::vector<Argb> pixels(static_cast<std::size_t>(width) * height, RandomColor(random));
  if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
    const Argb color = RandomColor(random);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (testing::InFlame(x * 100 / width, y * 100 / height)) {
          pixels[static_cast<std::size_t>(y) * width + x] = color;
        }
      }
    }
  }
  const int shapes = std::uniform_int_distribution<int>(0, 8)(random);
  for (int s = 0; s < shapes && width > 0 && height > 0; ++s) {
    const int x0 = std::uniform_int_distribution<int>(0, width - 1)(random);
    const int y0 = std::uniform_int_distribution<int>(0, height - 1)(random);
    const int x1 = std::uniform_int_distribution<int>(x0, width - 1)(random);
    const int y1 = std::uniform_int_distribution<int>(y0, height - 1)(random);
    const Argb color = RandomColor(random);
    const bool flame = s % 2 == 1;
    for (int y = y0; y <= y1; ++y) {
      // A flame narrows towards its top: its row spans grow with y.
      const int inset = flame ? (x1 - x0) * (y1 - y) / (2 * (y1 - y0 + 1)) : 0;
      for (int x = x0 + inset; x <= x1 - inset; ++x) {
        pixels[static_cast<std::size_t>(y) * width + x] = color;
      }
    }
  }
  if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
    std::uniform_int_distribution<int> percent(0, 99);
    for (Argb& pixel : pixels) {
      if (percent(random) < 10) {
        pixel = RandomColor(random);
      }
    }
  }
  return MakePicture(width, height, [&](int32_t x, int32_t y) {
    return pixels[static_cast<std::size_t>(y) * width + x];
  });
}

TEST(BytePath, MatchesTheReferenceOnRandomPictures) {
  std::mt19937 random(707);
  int fires = 0;
  int shapes = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int32_t limit = trial % 10 == 0 ? 160 : 40;
    const int32_t width = std::uniform_int_distribution<int>(0, 2)(random) == 0
                              ? std::uniform_int_distribution<int32_t>(0, 5)(random)
                              : std::uniform_int_distribution<int32_t>(0, limit)(random);
    const int32_t height = std::uniform_int_distribution<int>(0, 2)(random) == 0
                               ? std::uniform_int_distribution<int32_t>(0, 5)(random)
                               : std::uniform_int_distribution<int32_t>(0, limit)(random);
    const Picture picture = RandomPicture(random, width, height);
    ExpectSameAsPlainPath(picture, "trial " + std::to_string(trial));
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    fires += AnalyseFire(picture).color;
    shapes += AnalyseFire(picture).shape;
  }
  // Both verdicts must come out both ways for the comparison to mean anything.
  EXPECT_GT(fires, 20);
  EXPECT_GT(shapes, 5);
}

TEST(BytePath, MatchesTheReferenceOnTheTestPictures) {
  ExpectSameAsPlainPath(testing::Flame(), "flame");
  ExpectSameAsPlainPath(testing::Flame(testing::kWhite), "white flame");
  ExpectSameAsPlainPath(testing::WithPoints(30, 30, {{5, 5}, {20, 6}, {12, 24}}), "points");
  ExpectSameAsPlainPath(Picture::Failed("not an image"), "not decoded");
}

TEST(BytePath, PassSmallerOrLargerThanThePictureReadsAsTheImagePass) {
  // A pass of another size than the picture's reads outside it, where the holder repeats the
  // last colour; the halves give what the reference pipeline gives for that pass.
  const Picture picture = testing::Flame();
  AnalysisWorkspace workspace;
  for (const auto& [width, height] :
       {std::pair{120, 100}, std::pair{100, 130}, std::pair{60, 70}}) {
    const reference::ShapeHalf plainShape = reference::RunShapeHalf(picture, width, height);
    ByteImage edges;
    int64_t edgePixels = 0;
    EXPECT_EQ(RunShapeHalf(picture, width, height, workspace, &edges, &edgePixels),
              plainShape.evidence);
    EXPECT_TRUE(SameCells(edges, plainShape.edges)) << width << " x " << height;
    EXPECT_EQ(edgePixels, plainShape.edgePixels);
    const reference::ColorHalf plainColor = reference::RunColorHalf(picture, width, height);
    ByteImage mask;
    EXPECT_EQ(RunColorHalf(picture, width, height, workspace, &mask), plainColor.evidence);
    EXPECT_TRUE(SameCells(mask, plainColor.finalMask)) << width << " x " << height;
  }
}

TEST(ConvertArgbToGrey, GivesTheGreyGridsLevelForEveryColor) {
  // All 2^24 colours once, as a 4096 x 4096 picture, with a varying alpha.
  const int32_t side = 4096;
  const Picture picture = MakePicture(side, side, [](int32_t x, int32_t y) {
    const uint32_t rgb = static_cast<uint32_t>(y) * side + static_cast<uint32_t>(x);
    return (rgb * 2654435761u) << 24 | rgb;
  });
  PixelGrid expected = AllocatePixelGrid(side, side);
  ToGrayGrid(picture, side, side, expected);
  std::vector<uint8_t> grey(expected.size());
  ConvertArgbToGrey(picture.pixels(), side, side, grey.data());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    ASSERT_EQ(grey[i], expected.data()[i]) << "colour " << std::hex << picture.pixels()[i];
  }
}

TEST(ConvertArgbToFireMask, ClassifiesEveryColorAsTheMaskGrid) {
  const int32_t side = 4096;
  const Picture picture = MakePicture(side, side, [](int32_t x, int32_t y) {
    const uint32_t rgb = static_cast<uint32_t>(y) * side + static_cast<uint32_t>(x);
    return (rgb * 2654435761u) << 24 | rgb;
  });
  PixelGrid red, green, blue;
  ReadChannelGrids(picture, side, side, red, green, blue);
  PixelGrid expected = AllocatePixelGrid(side, side);
  BuildFireColorMask(red, green, blue, expected, side, side);
  std::vector<uint8_t> mask(expected.size());
  ConvertArgbToFireMask(picture.pixels(), side, side, mask.data());
  int64_t set = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    ASSERT_EQ(mask[i], expected.data()[i]) << "colour " << std::hex << picture.pixels()[i];
    set += mask[i] == 255;
  }
  // 1 red x 55 greens x 99 blues.
  EXPECT_EQ(set, 55 * 99);
  // The counting form writes the same mask and counts what it set.
  std::vector<uint8_t> counted(expected.size(), 77);
  EXPECT_EQ(ConvertArgbToFireMaskCounted(picture.pixels(), side, side, counted.data()), set);
  EXPECT_EQ(counted, mask);
}

// The shared photos, cropped to an awkward size and shrunk by dropping pixels, so that the
// halves meet real textures without taking long.
TEST(BytePath, MatchesTheReferenceOnThePhotos) {
  const auto folder = testing::FindSharedPhotos();
  if (!folder) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    if (entry.path().extension() == ".jpg") {
      photos.push_back(entry.path());
    }
  }
  ASSERT_FALSE(photos.empty()) << "no photos in " << *folder;
  std::sort(photos.begin(), photos.end());
  for (const auto& path : photos) {
    const Picture photo = DecodePictureFile(path);
    ASSERT_TRUE(photo.ok()) << path << ": " << photo.error();
    const int32_t step = std::max(1, photo.width() / 400);
    const int32_t width = std::min(photo.width() / step, 397);
    const int32_t height = std::min(photo.height() / step, 263);
    const Picture small = MakePicture(width, height, [&](int32_t x, int32_t y) {
      return photo.pixels()[static_cast<std::size_t>(y) * step * photo.width() + x * step];
    });
    ExpectSameAsPlainPath(small, path.filename().string() + " shrunk");
    const Picture crop = MakePicture(301, 199, [&](int32_t x, int32_t y) {
      return photo.pixels()[static_cast<std::size_t>(y + photo.height() / 3) * photo.width() + x +
                            photo.width() / 3];
    });
    ExpectSameAsPlainPath(crop, path.filename().string() + " cropped");
  }
}

}  // namespace
}  // namespace tarquel
