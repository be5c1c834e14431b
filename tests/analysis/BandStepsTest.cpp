// The steps on row bands against their serial steps (analysis/Steps.h): band counts from
// one to more than the rows, on pictures and masks of random sizes one after another, with one
// scratch buffer kept across them as the window's session keeps its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/Steps.h"
#include "imaging/ByteMorphology.h"
#include "imaging/Workspace.h"
#include "platform/Picture.h"

namespace tarquel {
namespace {

// Band counts from none (which counts as one) to more than many planes' rows.
constexpr int32_t kBandCounts[] = {0, 1, 2, 3, 5, 9};

::testing::AssertionResult SamePlanes(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected, int32_t width) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "first mismatch at (x, y) = (" << i % static_cast<std::size_t>(width) << ", "
             << i / static_cast<std::size_t>(width) << "): got " << +actual[i] << ", expected "
             << +expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Sides of 0 to 6 in a third of the draws, up to 70 otherwise, so that thin planes, planes
// with fewer rows than bands and planes of many rows per band all come up.
int32_t RandomSide(std::mt19937& random) {
  return std::uniform_int_distribution<int>(0, 2)(random) == 0
             ? std::uniform_int_distribution<int32_t>(0, 6)(random)
             : std::uniform_int_distribution<int32_t>(0, 70)(random);
}

// Fire-coloured and other pixels, with the fire rule's bounds, in runs, so that the masks
// have set cells and holes next to every band boundary.
Picture RandomPicture(std::mt19937& random, int32_t width, int32_t height) {
  const uint32_t levels[] = {0, 100, 101, 199, 200, 201, 254, 255};
  std::uniform_int_distribution<int> level(0, 7);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  Argb run = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || percent(random) < 30) {
      run = percent(random) < 40 ? MakeArgb(255, 255, 230, 150)
                                 : MakeArgb(255, levels[level(random)], levels[level(random)],
                                            levels[level(random)]);
    }
    pixels[i] = run;
  }
  return Picture::FromPixels(width, height, std::move(pixels));
}

// A mask of 0 and 255 in runs, or, when `anyBytes`, with 254, 1 and 128 among them: the
// serial operators are defined on every byte, so the banded ones must follow them there too.
std::vector<uint8_t> RandomMask(std::mt19937& random, int32_t width, int32_t height,
                                bool anyBytes) {
  const uint8_t others[] = {254, 1, 128};
  std::uniform_int_distribution<int> other(0, 2);
  std::uniform_int_distribution<int> percent(0, 99);
  const int fill = std::uniform_int_distribution<int>(5, 95)(random);
  std::vector<uint8_t> mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  uint8_t run = 0;
  for (uint8_t& cell : mask) {
    if (percent(random) < 35) {
      if (anyBytes && percent(random) < 20) {
        run = others[other(random)];
      } else {
        run = percent(random) < fill ? 255 : 0;
      }
    }
    cell = run;
  }
  return mask;
}

TEST(BandSteps, ConversionsGiveTheSerialPlanesAndCounts) {
  std::mt19937 random(2024);
  for (int trial = 0; trial < 150; ++trial) {
    const int32_t width = RandomSide(random);
    const int32_t height = RandomSide(random);
    const Picture picture = RandomPicture(random, width, height);
    const PassPixels pixels(picture, width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> grey(count);
    std::vector<uint8_t> mask(count);
    BuildGreyPlane(pixels, grey.data());
    const int64_t set = BuildFireMaskPlane(pixels, mask.data());
    for (const int32_t bands : kBandCounts) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(width) + " x " +
                   std::to_string(height) + ", " + std::to_string(bands) + " bands");
      std::vector<uint8_t> bandGrey(count, 7);
      std::vector<uint8_t> bandMask(count, 7);
      BuildGreyPlaneBands(pixels, bandGrey.data(), bands);
      EXPECT_EQ(BuildFireMaskPlaneBands(pixels, bandMask.data(), bands), set);
      ASSERT_TRUE(SamePlanes(bandGrey, grey, width)) << "grey";
      ASSERT_TRUE(SamePlanes(bandMask, mask, width)) << "mask";
      EXPECT_EQ(CountMarkedCellsBands(mask.data(), width, height, bands),
                CountMarkedCells(mask.data(), width, height));
    }
  }
}

TEST(BandSteps, MeasureAndCountOfAnyBytesAreTheSerialOnes) {
  std::mt19937 random(31);
  for (int trial = 0; trial < 150; ++trial) {
    const int32_t width = RandomSide(random);
    const int32_t height = RandomSide(random);
    const std::vector<uint8_t> mask = RandomMask(random, width, height, /*anyBytes=*/true);
    const int32_t measure = MeasureFireMaskPlane(mask.data(), width, height);
    const int64_t marked = CountMarkedCells(mask.data(), width, height);
    for (const int32_t bands : kBandCounts) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(width) + " x " +
                   std::to_string(height) + ", " + std::to_string(bands) + " bands");
      EXPECT_EQ(MeasureFireMaskPlaneBands(mask.data(), width, height, bands), measure);
      EXPECT_EQ(CountMarkedCellsBands(mask.data(), width, height, bands), marked);
    }
  }
}

// The serial twin of each banded morphology step, and what it returns.
struct Morphology {
  const char* name;
  int64_t (*banded)(uint8_t*, int32_t, int32_t, ReusableBuffer&, int32_t);
  int64_t (*serial)(uint8_t*, int32_t, int32_t);
};

int64_t SerialDilations(uint8_t* mask, int32_t width, int32_t height) {
  return DilateFireMaskPlane(mask, width, height);
}

int64_t SerialErosion(uint8_t* mask, int32_t width, int32_t height) {
  ErodeMaskBytes(mask, width, height);
  return CountMarkedCells(mask, width, height);
}

TEST(BandSteps, MorphologyGivesTheSerialMaskAndCountWithOneScratchForAllSizes) {
  const Morphology steps[] = {
      {"dilations", DilateFireMaskPlaneBands, SerialDilations},
      {"erosion", ErodeMaskPlaneOnceBands, SerialErosion},
  };
  std::mt19937 random(5150);
  ReusableBuffer scratch;  // kept across every size, so it is often larger than asked
  int changed = 0;
  for (int trial = 0; trial < 160; ++trial) {
    const int32_t width = RandomSide(random);
    const int32_t height = RandomSide(random);
    const std::vector<uint8_t> mask = RandomMask(random, width, height, trial % 4 == 0);
    for (const Morphology& step : steps) {
      std::vector<uint8_t> serial = mask;
      const int64_t marked = step.serial(serial.data(), width, height);
      changed += serial != mask;
      for (const int32_t bands : kBandCounts) {
        SCOPED_TRACE(std::string(step.name) + ", trial " + std::to_string(trial) + ", " +
                     std::to_string(width) + " x " + std::to_string(height) + ", " +
                     std::to_string(bands) + " bands");
        std::vector<uint8_t> banded = mask;
        EXPECT_EQ(step.banded(banded.data(), width, height, scratch, bands), marked);
        ASSERT_TRUE(SamePlanes(banded, serial, width));
      }
    }
  }
  // The comparisons mean something only if the operators changed most masks.
  EXPECT_GT(changed, 160);
}

}  // namespace
}  // namespace tarquel
