// The decoder facing untrusted files: the EXIF orientation read and applied (every tag, both
// byte orders, garbage ignored), the bound on the work a header declares, the deadline, and
// what the probe tells the memory gate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DecodeOptions.h"
#include "platform/Orientation.h"
#include "platform/Picture.h"
#include "platform/PictureProbe.h"
#include "tests/support/IntakeFixtures.h"

namespace tarquel {
namespace {

using namespace tarquel::testing::intake;

// Not symmetric in any way, so that every turn shows: a gradient with a notch.
Pixels Asymmetric(int32_t width, int32_t height) {
  return Paint(width, height, [](int32_t x, int32_t y) {
    const auto level = static_cast<uint32_t>((x * 7 + y * 3) % 256);
    return x < 3 && y < 2 ? MakeArgb(255, 255, 0, 0) : MakeArgb(255, level, 255 - level, y % 256);
  });
}

::testing::AssertionResult SamePixels(const Picture& picture, const Pixels& expected) {
  if (!picture.ok()) {
    return ::testing::AssertionFailure() << "not decoded: " << picture.error();
  }
  if (picture.width() != expected.width || picture.height() != expected.height) {
    return ::testing::AssertionFailure()
           << picture.width() << " x " << picture.height() << ", expected " << expected.width
           << " x " << expected.height;
  }
  for (int32_t y = 0; y < expected.height; ++y) {
    for (int32_t x = 0; x < expected.width; ++x) {
      Argb got = 0;
      picture.GetPixel(x, y, got);
      if (got != expected.At(x, y)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

Picture Decode(const Bytes& bytes, bool keep = false) {
  DecodeOptions options;
  options.keepOrientation = keep;
  return DecodePictureBytes(bytes, options);
}

TEST(Orientation, EveryTagTurnsAPngUprightInBothByteOrders) {
  const Pixels upright = Asymmetric(37, 23);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const bool bigEndian : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (bigEndian ? " MM" : " II"));
      const Pixels stored = StoredFor(upright, orientation);
      const Bytes png = TaggedPng(stored, orientation, bigEndian);
      EXPECT_EQ(PictureOrientation(png), orientation);
      EXPECT_TRUE(SamePixels(Decode(png), upright));
      EXPECT_TRUE(SamePixels(Decode(png, true), stored)) << "--keep-orientation";
      const PictureHeader header = ReadPictureHeader(png);
      EXPECT_EQ(header.orientation, orientation);
      EXPECT_TRUE(header.orientationKnown);
    }
  }
}

// A JPEG's pixels are not exactly what was encoded, so the upright reference is the decoder's
// own stored pixels, turned by the test's plain rendering of each tag.
TEST(Orientation, EveryTagTurnsAJpegAsItsStoredPixelsTurnByHand) {
  const Pixels picture = Asymmetric(40, 24);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Bytes jpeg = TaggedJpeg(picture, orientation, orientation % 2 == 0);
    const Picture kept = Decode(jpeg, true);
    ASSERT_TRUE(kept.ok()) << kept.error();
    Pixels stored{kept.width(), kept.height(), {}};
    stored.argb.assign(kept.pixels(), kept.pixels() + std::size_t(kept.width()) * kept.height());
    EXPECT_TRUE(SamePixels(Decode(jpeg), Upright(stored, orientation)));
  }
}

TEST(Orientation, MalformedTagsCountAsNoneAndLeaveThePixelsAsStored) {
  ExifTag zero;
  zero.value = 0;
  ExifTag nine;
  nine.value = 9;
  ExifTag asLong;
  asLong.value = 6;
  asLong.type = 4;
  ExifTag twoValues;
  twoValues.value = 6;
  twoValues.count = 2;
  ExifTag outside;
  outside.value = 6;
  outside.ifdOffset = 4000;
  ExifTag otherTag;
  otherTag.value = 6;
  otherTag.tag = 0x0113;
  struct Case {
    const char* name;
    Bytes tiff;
  };
  Bytes badMagic = Tiff(ExifTag{6});
  badMagic[2] = 43;
  Bytes cut = Tiff(ExifTag{6});
  cut.resize(cut.size() - 8);
  const std::vector<Case> cases = {
      {"value 0", Tiff(zero)},
      {"value 9", Tiff(nine)},
      {"a LONG", Tiff(asLong)},
      {"two values", Tiff(twoValues)},
      {"IFD0 outside", Tiff(outside)},
      {"another tag", Tiff(otherTag)},
      {"not 42", badMagic},
      {"cut inside the entry", cut},
      {"no TIFF at all", Bytes{'X'}},
      {"empty", Bytes{}},
  };
  const Pixels stored = Asymmetric(20, 10);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(ExifOrientation(one.tiff), 0);
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), one.tiff.begin(), one.tiff.end());
    const Bytes jpeg = WithSegments(Jpeg(stored), Segment(0xE1, body));
    EXPECT_EQ(PictureOrientation(jpeg), 0);
    const Picture asStored = Decode(jpeg, true);
    const Picture decoded = Decode(jpeg);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_EQ(decoded.width(), stored.width);
    ASSERT_EQ(decoded.height(), stored.height);
    const std::size_t count = std::size_t(stored.width) * stored.height;
    EXPECT_EQ(std::vector<Argb>(decoded.pixels(), decoded.pixels() + count),
              std::vector<Argb>(asStored.pixels(), asStored.pixels() + count));
    EXPECT_TRUE(SamePixels(Decode(WithChunk(Png(stored), "eXIf", one.tiff)), stored));
  }
  // An APP1 that is not Exif, and an Exif segment after the frame header, are no tag either.
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/'};
  EXPECT_EQ(PictureOrientation(WithSegments(Jpeg(stored), Segment(0xE1, xmp))), 0);
  Bytes late = Jpeg(stored);
  const Bytes app1 = ExifApp1(ExifTag{6});
  late.insert(late.end() - 2, app1.begin(), app1.end());
  EXPECT_EQ(PictureOrientation(late), 0);
}

TEST(Orientation, TheProbeSaysWhenATagCouldStillFollow) {
  const Bytes png = TaggedPng(Asymmetric(8, 8), 6);
  const PictureHeader whole = ReadPictureHeader(png);
  EXPECT_EQ(whole.orientation, 6);
  // Cut after IHDR and inside a chunk that comes before the image data: a tag may follow.
  Bytes start(png.begin(), png.begin() + 40);
  const PictureHeader cut = ReadPictureHeader(start);
  EXPECT_EQ(cut.width, 8u);
  EXPECT_FALSE(cut.orientationKnown);
}

// The work a header declares is held to kMaxDecodeCost before anything is decoded.
TEST(DecodeCost, InterlacedPngsAndManyScanJpegsBeyondTheBoundAreRefused) {
  EXPECT_EQ(CheckDecodeCost(10000, 10000, 7, "interlaced passes"),
            "too costly to decode: 10000 × 10000 pixels × 7 interlaced passes");
  EXPECT_EQ(CheckDecodeCost(10000, 10000, 5, "scans"), "");
  EXPECT_EQ(CheckDecodeCost(10000, 10000, 6, "scans"),
            "too costly to decode: 10000 × 10000 pixels × 6 scans");
  EXPECT_EQ(CheckDecodeCost(10000, 10000, 1, "scans"), "");

  // A progressive JPEG whose frame is patched to 8000 x 8000: ten scans over 64 MP.
  Bytes jpeg = Jpeg(Asymmetric(16, 16), true);
  std::size_t frame = 2;
  while (!(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC2)) {
    frame += 2 + (std::size_t{jpeg[frame + 2]} << 8 | jpeg[frame + 3]);
  }
  for (const std::size_t at : {frame + 5, frame + 7}) {
    jpeg[at] = 8000 >> 8;
    jpeg[at + 1] = 8000 & 0xFF;
  }
  const Picture refused = DecodePictureBytes(jpeg);
  EXPECT_EQ(refused.error(), "too costly to decode: 8000 × 8000 pixels × 10 scans");
  // The same stream at its own size decodes.
  EXPECT_TRUE(DecodePictureBytes(Jpeg(Asymmetric(16, 16), true)).ok());
}

TEST(Deadline, ADecodingPastItsDeadlineStopsWithItsReason) {
  EXPECT_EQ(TimeLimitText(5), "took longer than 5 s");
  EXPECT_EQ(TimeLimitText(0.25), "took longer than 0.25 s");
  const Pixels big = Asymmetric(1200, 900);
  for (const Bytes& bytes : {Png(big), Jpeg(big), Jpeg(big, true)}) {
    DecodeOptions options;
    // Passed by the time the decoder first looks.
    options.deadline = Deadline::After(1e-9);
    const Picture stopped = DecodePictureBytes(bytes, options);
    EXPECT_EQ(stopped.error(), "took longer than 1e-09 s");
    EXPECT_TRUE(options.deadline.expired());
    DecodeOptions generous;
    generous.deadline = Deadline::After(600);
    EXPECT_TRUE(DecodePictureBytes(bytes, generous).ok());
    EXPECT_FALSE(generous.deadline.expired());
  }
}

// What the memory gate is told besides the size: the coefficients of a JPEG decoded in several
// scans (never of a single-scan one), an interlaced PNG.
TEST(PictureProbe, TellsWhatTheDecoderHoldsBesidesTheRows) {
  const Pixels picture = Asymmetric(64, 48);
  EXPECT_EQ(ReadPictureHeader(Jpeg(picture)).coefficientBytes, 0u);
  // 4:4:4, three components of 8 x 6 blocks, 128 bytes a block.
  EXPECT_EQ(ReadPictureHeader(Jpeg(picture, true)).coefficientBytes, 3u * 8 * 6 * 128);
  EXPECT_FALSE(ReadPictureHeader(Png(picture)).interlaced);
}

}  // namespace
}  // namespace tarquel
