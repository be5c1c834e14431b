/*
 * Checks that the decoder returns exact ARGB pixels for sound JPEG and PNG input, and a fixed
 * reason with no pixels for input it refuses. Helpers build small encoded pictures in memory and
 * then damage them byte by byte, at offsets counted from a marker or chunk. The refusal table
 * turns each one into a path in a temporary folder and sends it through DecodePictureFile, while
 * most other tests hand the bytes straight to DecodePictureBytes. Expected pixels come from a
 * separate reference decode or from the samples that were written. The last tests run on shared
 * photographs and end early when their folder is not found.
 */
#include "platform/Picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>

#include "platform/PictureCodecs.h"
#include "tests/platform/PictureFixtures.h"
#include "tests/support/SharedPhotos.h"

namespace tarquel {
namespace {

using testing::Bytes;
using testing::HasPixels;
using testing::TempFolder;

// Taking Bytes lets the tests pass a braced list such as {0xFF, 0xD8} straight to the decoder.
Picture DecodeBytes(const Bytes& bytes) {
  return DecodePictureBytes(bytes);
}

// ---------------------------------------------------------------------------------------------
// Picture itself

TEST(Picture, FromPixelsKeepsSizeAndPixels) {
  // A 3 x 2 picture holds 6 pixels in row order, and each one carries its own index in the low
  // bits. Pixel (1, 1) is therefore index 1 * 3 + 1 = 4. Unequal sides make a swap of width and
  // height show.
  auto pixels = std::make_unique<Argb[]>(6);
  for (Argb i = 0; i < 6; ++i) {
    pixels[i] = 0xFF000000u | i;
  }
  const Picture picture = Picture::FromPixels(3, 2, std::move(pixels));
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture.error(), "");
  EXPECT_EQ(picture.width(), 3);
  EXPECT_EQ(picture.height(), 2);
  Argb holder = 0;
  ASSERT_TRUE(picture.GetPixel(1, 1, holder));
  EXPECT_EQ(holder, 0xFF000004u);
  // The marker value shows that a failed GetPixel leaves its output alone. x = 3 is the first
  // column past the right edge, and y = -1 lies above the first row.
  holder = 0x12345678u;
  EXPECT_FALSE(picture.GetPixel(3, 0, holder));
  EXPECT_FALSE(picture.GetPixel(0, -1, holder));
  EXPECT_EQ(holder, 0x12345678u);
}

TEST(Picture, FailedHasNoSizeAndKeepsItsReason) {
  const Picture picture = Picture::Failed("not an image");
  EXPECT_FALSE(picture.ok());
  EXPECT_EQ(picture.error(), "not an image");
  EXPECT_EQ(picture.width(), 0);
  EXPECT_EQ(picture.height(), 0);
  EXPECT_EQ(picture.pixels(), nullptr);
  EXPECT_FALSE(Picture::Failed("").ok()) << "a failure without a reason must still fail";
}

// Three ways to be invalid: no size at all, a negative side with a buffer present, and a valid
// size without a buffer. Only the first row fixes the message, which puts the refused size in its
// text.
TEST(Picture, FromPixelsWithoutPixelsFails) {
  EXPECT_EQ(Picture::FromPixels(0, 0, nullptr).error(), "invalid picture size: 0 \u00D7 0");
  EXPECT_FALSE(Picture::FromPixels(-2, 3, std::make_unique<Argb[]>(1)).ok());
  EXPECT_FALSE(Picture::FromPixels(2, 2, nullptr).ok());
}

TEST(CheckDecodeSize, RefusesMoreThanTheLimitWithoutOverflow) {
  struct Row {
    // maxWidth is a second limit beside the pixel count. With UINT32_MAX it can refuse no width,
    // so those rows test the pixel count by itself: 10000 x 10000 is 100,000,000 and passes, while
    // 10001 x 10000 is 100,010,000 and fails.
    uint32_t width, height, maxWidth;
    const char* reason;
  } rows[] = {
      {10000, 10000, UINT32_MAX, ""},
      {100000000, 1, UINT32_MAX, ""},
      {1, 100000000, UINT32_MAX, ""},
      {10001, 10000, UINT32_MAX, "image too large: 10001 \u00D7 10000"},
      {100000001, 1, UINT32_MAX, "image too large: 100000001 \u00D7 1"},
      // 2^32 x 2^32 wraps to 0 in 32 bits, and 65536 x 65536 too.
      {65536, 65536, UINT32_MAX, "image too large: 65536 \u00D7 65536"},
      {UINT32_MAX, UINT32_MAX, UINT32_MAX, "image too large: 4294967295 \u00D7 4294967295"},
      {1000, 1, 1000, ""},
      {1001, 1, 1000, "image too large: 1001 \u00D7 1"},
  };
  // The last two rows isolate the width limit: 1000 and 1001 pixels are far below the area limit,
  // so the refusal of 1001 can come only from maxWidth = 1000. An empty reason stands for an
  // accepted size.
  for (const Row& row : rows) {
    EXPECT_EQ(CheckDecodeSize(row.width, row.height, row.maxWidth), row.reason)
        << row.width << " x " << row.height;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals, each with its reason

Bytes RandomBytes(std::size_t count) {
  // The seed is fixed and the standard defines the sequence of mt19937, so each run tests the same
  // bytes. The count must be at least 1, because the first byte is overwritten below.
  std::mt19937 generator(20240611);
  Bytes bytes(count);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(generator());
  }
  bytes[0] = 0x42;  // neither a JPEG nor a PNG start
  return bytes;
}

// Takes its argument by value, so the caller's bytes stay whole and can be cut again at another
// length. Here keep is meant to be no larger than the size, as resize would otherwise append zero
// bytes.
Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Whatever stood at the given offset moves back by the length of the extra bytes. Offsets found
// before the call stay right only in front of the insertion point, so edits further on must be
// made first or be shifted.
Bytes Inserted(Bytes bytes, std::size_t at, const Bytes& extra) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
  return bytes;
}

// The 768 samples step by 7 modulo 256: 0, 7, up to 252, then 3. As 7 and 256 share no factor,
// every byte value turns up, and neighbouring samples differ.
Bytes SmallPng() {
  testing::PngImage image(16, 16, PNG_COLOR_TYPE_RGB);
  for (int i = 0; i < 16 * 16 * 3; ++i) {
    image.samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  }
  return testing::EncodePng(image);
}

Bytes PngWithBrokenIdatCrc() {
  Bytes png = SmallPng();
  // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. Skipping 8 bytes and
  // the data length lands on the first byte of the CRC, where one flipped bit is enough for a
  // mismatch.
  const std::size_t idat = testing::FindPngChunk(png, "IDAT").value();
  png[idat + 8 + testing::PngChunkLength(png, idat)] ^=
      0x01;  // the data is intact, its stored CRC is not
  return png;
}

// Rewrites the size in the frame header and leaves the compressed data as it was, so a tiny file
// claims a huge picture. The fields are big-endian: 60000 is 0xEA60 and is stored as EA 60. The
// decoder has to refuse from the header, before it reserves room for the pixels.
Bytes JpegClaiming(uint16_t width, uint16_t height) {
  Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
  const std::size_t frame = testing::FindJpegSegment(jpeg, 0xC0).value();
  // FF C0, length (2), precision (1), height (2), width (2)
  jpeg[frame + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[frame + 6] = static_cast<uint8_t>(height & 0xFF);
  jpeg[frame + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[frame + 8] = static_cast<uint8_t>(width & 0xFF);
  return jpeg;
}

// A progressive JPEG with its last scan repeated `copies` more times. libjpeg only warns
// about the odd progression, so without a limit it would decode them all.
Bytes RepeatLastScan(const Bytes& jpeg, int copies) {
  std::size_t lastScan = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    // Inside compressed data a literal 0xFF is followed by a zero byte, so FF DA does not occur
    // there by chance. The loop keeps the last match, which is the start of the final scan.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      lastScan = i;
    }
  }
  // The final two bytes are the end-of-image marker and are left out of both the scan and the
  // result. They are added back once after the copies, since a marker between the copies would end
  // the picture early.
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan), jpeg.end() - 2);
  Bytes result(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < copies; ++i) {
    result.insert(result.end(), scan.begin(), scan.end());
  }
  result.insert(result.end(), {0xFF, 0xD9});
  return result;
}

// A progressive JPEG of more than 500 scans.
Bytes JpegWithTooManyScans() {
  return RepeatLastScan(testing::GradientJpeg(TJSAMP_420, TJFLAG_PROGRESSIVE), 510);
}

// The tables of a JPEG without its frame: a valid abbreviated stream that holds no picture.
Bytes JpegTablesOnly() {
  const Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
  // Cutting at the start of the frame header keeps the tables written before it and drops frame,
  // scans and end marker. The marker is then added again, so the stream ends properly and is not
  // taken for a truncated one.
  Bytes tables = Cut(jpeg, testing::FindJpegSegment(jpeg, 0xC0).value());
  tables.insert(tables.end(), {0xFF, 0xD9});
  return tables;
}

// One refused input. The make function runs inside the test, with that test's own folder, so
// building the table touches no files and the rows cannot disturb each other.
struct RefusalRow {
  const char* name;
  std::function<std::filesystem::path(const TempFolder&)> make;
  std::string reason;
  // Set where the refusal relies on permission bits, which root passes over. Such a row is skipped
  // for root instead of failing.
  bool permissionsStopRoot = false;
};

std::filesystem::path FileOf(const TempFolder& folder, const Bytes& bytes) {
  return folder.Write("picture.jpg", bytes);
}

// The static local keeps the returned reference valid for the whole run. Each reason is compared
// as a full string, so a change of wording in the decoder has to be made here too. A path that
// runs through a regular file counts as "file not found", like a missing one.
const std::vector<RefusalRow>& RefusalRows() {
  static const std::vector<RefusalRow> rows = {
      {"MissingFile", [](const TempFolder& f) { return f.path() / "absent.jpg"; },
       "file not found"},
      {"PathThroughAFile", [](const TempFolder& f) { return FileOf(f, SmallPng()) / "inner.jpg"; },
       "file not found"},
      {"Directory",
       [](const TempFolder& f) {
         std::filesystem::create_directory(f.path() / "folder.jpg");
         return f.path() / "folder.jpg";
       },
       "is a directory"},
      {"Unreadable",
       [](const TempFolder& f) {
         // The file is written first and loses its permission bits afterwards. It holds a sound
         // JPEG, so the lack of read permission is the one thing that can lead to a refusal.
         const auto path = FileOf(f, testing::GradientJpeg(TJSAMP_420));
         ::chmod(path.c_str(), 0);
         return path;
       },
       "permission denied", true},
      {"Fifo",
       [](const TempFolder& f) {
         // A plain blocking open of a pipe with no writer would wait for ever. This row therefore
         // also shows that the decoder finds out the file type without getting stuck.
         const auto path = f.path() / "pipe.jpg";
         ::mkfifo(path.c_str(), 0600);
         return path;
       },
       "not a regular file"},
      {"EmptyFile", [](const TempFolder& f) { return FileOf(f, {}); }, "empty file"},
      {"RandomBytes", [](const TempFolder& f) { return FileOf(f, RandomBytes(4096)); },
       "not an image"},
      {"JpegCutInHalf",
       [](const TempFolder& f) {
         const Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
         return FileOf(f, Cut(jpeg, jpeg.size() / 2));
       },
       "truncated JPEG data"},
      {"ProgressiveJpegCutInHalf",
       [](const TempFolder& f) {
         const Bytes jpeg = testing::GradientJpeg(TJSAMP_420, TJFLAG_PROGRESSIVE);
         return FileOf(f, Cut(jpeg, jpeg.size() / 2));
       },
       "truncated JPEG data"},
      {"JpegCutInItsTables",
       [](const TempFolder& f) { return FileOf(f, Cut(testing::GradientJpeg(TJSAMP_420), 100)); },
       "truncated JPEG data"},
      {"JpegWithoutEndMarker",
       [](const TempFolder& f) {
         const Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
         // Removes just FF D9. The compressed data is complete, yet the picture is refused: the
         // decoder takes a missing end marker as a sign of a cut file.
         return FileOf(f, Cut(jpeg, jpeg.size() - 2));
       },
       "truncated JPEG data"},
      // The first warning is about the stray bytes; the cut still has to be seen.
      {"JpegWithExtraneousBytesThenCut",
       [](const TempFolder& f) {
         const Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
         const Bytes damaged =
             Inserted(jpeg, testing::FindJpegSegment(jpeg, 0xDA).value(), {1, 2, 3});
         return FileOf(f, Cut(damaged, damaged.size() * 3 / 4));
       },
       "truncated JPEG data"},
      // An error after a warning is still an error: the picture must not come back with
      // the rows libjpeg never wrote (TurboJPEG reported this as one more warning).
      {"JpegBrokenAfterAWarning",
       [](const TempFolder& f) {
         Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
         // The scan header is FF DA, a 2-byte length, a 1-byte count, then an id and a table byte
         // per component, so offset 6 holds the first table byte. It must be patched before the
         // stray bytes go in, because they push the header back by 3.
         const std::size_t scan = testing::FindJpegSegment(jpeg, 0xDA).value();
         jpeg[scan + 6] = 0x33;  // the first component's tables: DC 3 and AC 3, never defined
         return FileOf(f, Inserted(jpeg, scan, {1, 2, 3}));  // stray bytes: a warning first
       },
       "corrupt JPEG data: Huffman table 0x03 was not defined"},
      {"JpegWithTooManyScans",
       [](const TempFolder& f) { return FileOf(f, JpegWithTooManyScans()); },
       "corrupt JPEG data: Progressive JPEG image has more than 500 scans"},
      {"JpegTablesOnly", [](const TempFolder& f) { return FileOf(f, JpegTablesOnly()); },
       "corrupt JPEG data: no image in the data stream"},
      {"JpegWithBadFrameHeader",
       [](const TempFolder& f) {
         Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
         // Offset 4 follows the 2-byte marker and the 2-byte length, and holds the sample
         // precision.
         jpeg[testing::FindJpegSegment(jpeg, 0xC0).value() + 4] = 3;  // 3-bit samples
         return FileOf(f, jpeg);
       },
       "corrupt JPEG data: Unsupported JPEG data precision 3"},
      {"JpegClaiming60000x60000",
       [](const TempFolder& f) { return FileOf(f, JpegClaiming(60000, 60000)); },
       "image too large: 60000 \u00D7 60000"},
      {"PngCutInHalf",
       [](const TempFolder& f) {
         const Bytes png = SmallPng();
         return FileOf(f, Cut(png, png.size() / 2));
       },
       "truncated PNG data"},
      {"PngSignatureOnly", [](const TempFolder& f) { return FileOf(f, Cut(SmallPng(), 8)); },
       "truncated PNG data"},
      {"PngWithoutEndChunk",
       [](const TempFolder& f) {
         const Bytes png = SmallPng();
         // The closing IEND chunk has no data, so it takes 12 bytes: length, type and CRC of 4
         // bytes each. As with the JPEG without its end marker, all pixel data is there and the
         // file still counts as truncated.
         return FileOf(f, Cut(png, png.size() - 12));
       },
       "truncated PNG data"},
      {"PngWithBrokenCrc", [](const TempFolder& f) { return FileOf(f, PngWithBrokenIdatCrc()); },
       "corrupt PNG data: IDAT: CRC error"},
      {"PngClaiming70000x70000",
       [](const TempFolder& f) { return FileOf(f, testing::PngClaiming(70000, 70000)); },
       "image too large: 70000 \u00D7 70000"},
      // Few pixels, but libpng's row buffers would be gigabytes.
      {"PngOfOneVeryLongRow",
       [](const TempFolder& f) { return FileOf(f, testing::PngClaiming(50'000'000, 1)); },
       "image too large: 50000000 \u00D7 1"},
  };
  return rows;
}

// GoogleTest finds this function by argument-dependent lookup and prints the row's name with a
// failure. Without it the report would show the struct as raw bytes.
void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

class Refusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(Refusal, GivesItsReasonAndNoPixels) {
  const RefusalRow& row = GetParam();
  // The effective user id decides file access, so it is the one to ask. The skip comes before any
  // file is made.
  if (row.permissionsStopRoot && ::geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop root from reading";
  }
  const TempFolder folder;
  // The folder object stays alive through the decode, since the path made by the row lies inside
  // it. The checks below make sure that a refusal leaves no size or pixels behind, not even for
  // files that fail late, after rows were already decoded.
  const Picture picture = DecodePictureFile(row.make(folder));
  EXPECT_EQ(picture.error(), row.reason);
  EXPECT_FALSE(picture.ok());
  EXPECT_EQ(picture.width(), 0);
  EXPECT_EQ(picture.height(), 0);
  EXPECT_EQ(picture.pixels(), nullptr);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. A new row in the table needs no change here.
INSTANTIATE_TEST_SUITE_P(DecodePictureFile, Refusal, ::testing::ValuesIn(RefusalRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// No bytes and unknown bytes get different reasons. Two bytes of a JPEG start are not enough,
// because recognition takes three.
TEST(DecodePictureBytes, RefusesNoBytesAndUnknownBytes) {
  EXPECT_EQ(DecodePictureBytes({}).error(), "empty file");
  EXPECT_EQ(DecodeBytes({0xFF, 0xD8}).error(), "not an image") << "too short for a JPEG";
  EXPECT_EQ(DecodeBytes({'G', 'I', 'F', '8', '9', 'a'}).error(), "not an image");
}

// Every prefix of a small JPEG and PNG is refused as truncated once it is long enough to be
// recognised, and none crashes (the sanitizer build checks the memory side).
TEST(DecodePictureBytes, RefusesEveryPrefixOfAPictureAsTruncated) {
  struct Row {
    Bytes whole;
    // Length of the shortest prefix the decoder can assign to a format: 3 bytes for JPEG and the
    // full 8-byte signature for PNG.
    std::size_t recognisedFrom;
    const char* reason;
  } rows[] = {
      {testing::GradientJpeg(TJSAMP_420), 3, "truncated JPEG data"},
      {testing::GradientJpeg(TJSAMP_420, TJFLAG_PROGRESSIVE), 3, "truncated JPEG data"},
      {SmallPng(), 8, "truncated PNG data"},
  };
  for (const Row& row : rows) {
    // Starts at 1 because zero bytes give "empty file", and stops one short of the whole picture,
    // which would decode. For the PNG, 7 bytes are "not an image" and 8 bytes are already
    // "truncated PNG data".
    for (std::size_t keep = 1; keep < row.whole.size(); ++keep) {
      const Picture picture = DecodeBytes(Cut(row.whole, keep));
      // ASSERT ends the test at the first wrong prefix, so one fault does not print a failure for
      // each length.
      ASSERT_EQ(picture.error(), keep < row.recognisedFrom ? "not an image" : row.reason)
          << keep << " of " << row.whole.size() << " bytes";
      ASSERT_EQ(picture.width(), 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// JPEG

TEST(DecodeJpeg, GivesTheLibrarysPixelsForEverySubsampling) {
  struct Row {
    const char* name;
    int subsampling;
    int flags;
  } rows[] = {
      {"4:4:4", TJSAMP_444, 0},
      {"4:2:2", TJSAMP_422, 0},
      {"4:2:0", TJSAMP_420, 0},
      {"4:2:0 progressive", TJSAMP_420, TJFLAG_PROGRESSIVE},
  };
  for (const Row& row : rows) {
    const Bytes jpeg = testing::GradientJpeg(row.subsampling, row.flags);
    // The comparison is exact, with no tolerance, so the decoder must use the same upsampling and
    // colour conversion settings as the reference decode. A faster but less precise setting on one
    // side alone could fail here.
    const testing::DecodedJpeg reference = testing::ReferenceDecode(jpeg);
    EXPECT_TRUE(HasPixels(DecodeBytes(jpeg), 48, 32, testing::OpaqueArgb(reference))) << row.name;
  }
}

// Frames whose sampling factors are none of TurboJPEG's named subsamplings: libjpeg decodes
// them all, and the decoder must give exactly what libjpeg gives at its defaults. The size is
// a whole number of MCUs in neither direction, so the edges are upsampled from partial blocks.
TEST(DecodeJpeg, GivesLibjpegsPixelsForUncommonSamplingFactors) {
  using testing::Sampling;
  struct Row {
    const char* name;
    // Horizontal and vertical factor for each component, in the order Y, Cb, Cr, or C, M, Y, K
    // when there are four.
    std::vector<Sampling> factors;
    testing::LibjpegEncoding encoding = {};
    // Tells which path the row is meant to take. Rows left at false need the fallback, because
    // TurboJPEG cannot name their layout.
    bool turboJpegNamesIt = false;
  };
  const Row rows[] = {
      {"luma 1 x 4", {{1, 4}, {1, 1}, {1, 1}}},
      {"luma 3 x 1", {{3, 1}, {1, 1}, {1, 1}}},
      {"luma 4 x 2", {{4, 2}, {1, 1}, {1, 1}}},
      {"luma 1 x 1, chroma 2 x 2", {{1, 1}, {2, 2}, {2, 2}}},
      {"luma 2 x 2, Cb 1 x 1, Cr 2 x 1", {{2, 2}, {1, 1}, {2, 1}}},
      {"luma 2 x 2, Cb 2 x 1, Cr 1 x 2", {{2, 2}, {2, 1}, {1, 2}}},
      {"luma 1 x 4, progressive", {{1, 4}, {1, 1}, {1, 1}}, {.progressive = true}},
      {"luma 4 x 2, arithmetic coding", {{4, 2}, {1, 1}, {1, 1}}, {.arithmetic = true}},
      {"Cb unlike Cr, a restart every MCU row", {{2, 2}, {1, 1}, {2, 1}}, {.restartRows = 1}},
      {"CMYK, K 1 x 1 under C 2 x 1", {{2, 1}, {1, 1}, {1, 1}, {1, 1}}},
      // A control: the same fixture with a layout TurboJPEG names goes the usual way.
      {"4:2:0", {{2, 2}, {1, 1}, {1, 1}}, {}, true},
  };
  constexpr int kWidth = 37;
  constexpr int kHeight = 29;
  const Bytes rgb = testing::GradientRgb(kWidth, kHeight);
  Bytes cmyk;
  // The three colour samples are reused as C, M and Y, and K is made from the sample offset. It
  // climbs in steps of 3 and wraps at 251: pixel 83 gets 249 and pixel 84 gets 252 % 251 = 1, so K
  // varies independently of the gradient.
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    cmyk.insert(cmyk.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<uint8_t>(i % 251)});
  }
  for (const Row& row : rows) {
    // Four components mean CMYK. That decides both which samples are encoded and how the reference
    // is turned into ARGB.
    const bool inks = row.factors.size() == 4;
    const Bytes jpeg =
        testing::EncodeJpegSampled(inks ? cmyk : rgb, kWidth, kHeight, row.factors, row.encoding);
    ASSERT_FALSE(jpeg.empty()) << row.name << ": libjpeg would not write it";
    // The fixture has the layout it claims: TurboJPEG names a subsampling for it only in the
    // control row.
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorSpace = 0;
    // The return value alone matters here: the header call fails for a layout it has no name for.
    // If a row slipped into the named group, it would no longer test the fallback, and this check
    // would say so.
    const int header = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height,
                                           &subsampling, &colorSpace);
    tjDestroy(handle);
    EXPECT_EQ(header == 0, row.turboJpegNamesIt) << row.name;

    const testing::DecodedJpeg reference = testing::LibjpegReferenceDecode(jpeg);
    ASSERT_EQ(reference.width, kWidth) << row.name << ": libjpeg would not read it";
    // CMYK samples are read as inverted inks here, so they are multiplied by K instead of being
    // copied over like RGB.
    const std::vector<Argb> expected =
        inks ? testing::InvertedCmykAsArgb(reference) : testing::OpaqueArgb(reference);
    EXPECT_TRUE(HasPixels(DecodeBytes(jpeg), kWidth, kHeight, expected)) << row.name;
  }
}

// The fallback keeps the policy of the usual path: a cut is "truncated JPEG data" wherever it
// falls, damage inside the scan is decoded over, and more than 500 scans are refused.
TEST(DecodeJpeg, UncommonSamplingFactorsKeepThePolicyForDamage) {
  const Bytes rgb = testing::GradientRgb(37, 29);
  const Bytes jpeg = testing::EncodeJpegSampled(rgb, 37, 29, {{1, 4}, {1, 1}, {1, 1}});
  ASSERT_FALSE(jpeg.empty());
  // A step of 7 spreads the cuts over headers, tables and scan data without decoding each length.
  // It may step past the cut that takes only the end marker, so that one has its own check below.
  for (std::size_t keep = 3; keep < jpeg.size(); keep += 7) {
    const Picture cut = DecodeBytes(Cut(jpeg, keep));
    ASSERT_EQ(cut.error(), "truncated JPEG data") << "cut to " << keep << " bytes";
  }
  EXPECT_EQ(DecodeBytes(Cut(jpeg, jpeg.size() - 2)).error(), "truncated JPEG data")
      << "without its end-of-image marker";

  const Bytes progressive =
      testing::EncodeJpegSampled(rgb, 37, 29, {{1, 4}, {1, 1}, {1, 1}}, {.progressive = true});
  ASSERT_FALSE(progressive.empty());
  // 520 copies on top of the original scans pass the limit of 500 for certain. The 20 copies
  // further down stay well under it and must decode, which shows that the repetition itself is not
  // what gets refused.
  const Bytes tooManyScans = RepeatLastScan(progressive, 520);
  EXPECT_EQ(DecodeBytes(tooManyScans).error(),
            "corrupt JPEG data: Progressive JPEG image has more than 500 scans");
  const Picture fewScans = DecodeBytes(RepeatLastScan(progressive, 20));
  EXPECT_TRUE(fewScans.ok()) << fewScans.error();

  // Extraneous bytes before a marker: libjpeg warns and decodes on, as on the usual path.
  const std::size_t scan = testing::FindJpegSegment(jpeg, 0xDA).value();
  const Picture stray = DecodeBytes(Inserted(jpeg, scan, {0x12, 0x34}));
  // The expected pixels come from the undamaged file: the stray bytes stand in front of the scan
  // header and change none of the compressed data.
  EXPECT_TRUE(HasPixels(stray, 37, 29, testing::OpaqueArgb(testing::LibjpegReferenceDecode(jpeg))));
}

// Factors whose ratios are not whole numbers are valid, but libjpeg does not upsample them.
TEST(DecodeJpeg, RefusesFractionalSamplingFactorsAsUnsupported) {
  // The file is first written with 3 to 1 ratios, and then only the frame header is edited. With
  // chroma at 2 the ratio becomes 3 / 2, which is no whole number. The expected reason names the
  // factors, not corrupt data, although the scan no longer fits the header.
  Bytes jpeg =
      testing::EncodeJpegSampled(testing::GradientRgb(37, 29), 37, 29, {{3, 1}, {1, 1}, {1, 1}});
  ASSERT_FALSE(jpeg.empty());
  const std::size_t frame = testing::FindJpegSegment(jpeg, 0xC0).value();
  // FF C0, length, precision, height, width, count, then (id, factors, table) per component.
  jpeg[frame + 10 + 3 * 1 + 1] = 0x21;  // Cb 2 x 1 under luma 3 x 1
  // Cr is the third component: 10 bytes up to the component list, two entries of 3 bytes, and 1
  // more to pass the id, which makes offset 17. In 0x21 the high half is the horizontal factor 2
  // and the low half the vertical factor 1.
  jpeg[frame + 10 + 3 * 2 + 1] = 0x21;
  EXPECT_EQ(DecodeBytes(jpeg).error(), "unsupported JPEG: fractional sampling factors");
}

TEST(DecodeJpeg, KeepsRedGreenAndBlueApart) {
  // Solid 8 x 8 blocks survive quality 100 almost exactly, so the channel order shows.
  Bytes rgb;
  const uint8_t colours[3][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
  for (int y = 0; y < 8; ++y) {
    // x / 8 picks the colour: columns 0 to 7 are red, 8 to 15 green and 16 to 23 blue, so each
    // colour fills one whole JPEG block. With 4:4:4 sampling no chroma is averaged across a block
    // border.
    for (int x = 0; x < 24; ++x) {
      rgb.insert(rgb.end(), colours[x / 8], colours[x / 8] + 3);
    }
  }
  const Picture picture = DecodeBytes(testing::EncodeJpeg(rgb, 24, 8, TJPF_RGB, TJSAMP_444, 100));
  ASSERT_TRUE(picture.ok()) << picture.error();
  for (int block = 0; block < 3; ++block) {
    Argb pixel = 0;
    // Reads near the middle of each block, at x = 4, 12 and 20. The tolerance of 2 covers the
    // rounding in JPEG's colour conversion and transform.
    ASSERT_TRUE(picture.GetPixel(block * 8 + 4, 4, pixel));
    EXPECT_EQ(AlphaOf(pixel), 0xFFu);
    EXPECT_NEAR(RedOf(pixel), colours[block][0], 2) << "block " << block;
    EXPECT_NEAR(GreenOf(pixel), colours[block][1], 2) << "block " << block;
    EXPECT_NEAR(BlueOf(pixel), colours[block][2], 2) << "block " << block;
  }
}

TEST(DecodeJpeg, SpreadsGreyOverTheThreeChannels) {
  Bytes grey;
  for (int i = 0; i < 40 * 24; ++i) {
    // Multiplying before dividing keeps the ramp whole: i = 0 gives 0 and the last, i = 959, gives
    // 255.
    grey.push_back(static_cast<uint8_t>(i * 255 / (40 * 24 - 1)));
  }
  const Bytes jpeg = testing::EncodeJpeg(grey, 40, 24, TJPF_GRAY, TJSAMP_GRAY);
  EXPECT_TRUE(
      HasPixels(DecodeBytes(jpeg), 40, 24, testing::OpaqueArgb(testing::ReferenceDecode(jpeg))));
}

TEST(DecodeJpeg, ConvertsAdobeInvertedCmyk) {
  // Four 8 x 8 blocks of inks, stored inverted (255 = no ink), as Adobe applications write.
  struct Ink {
    // With inverted inks each colour is ink times K over 255. In the last row red is 100 * 128 /
    // 255, about 50.2, and the added 127 rounds the integer division to the nearest value, 50.
    // Green comes out as 100 in the same way, and blue as 128.
    uint8_t c, m, y, k;
    Argb expected;
  } inks[] = {
      {255, 0, 0, 255, 0xFFFF0000u},      // full magenta and yellow: red
      {255, 255, 255, 255, 0xFFFFFFFFu},  // no ink: white
      {255, 255, 255, 0, 0xFF000000u},    // full black
      {100, 200, 255, 128, MakeArgb(0xFF, (100 * 128 + 127) / 255, (200 * 128 + 127) / 255, 128)},
  };
  Bytes cmyk;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Ink& ink = inks[x / 8];
      cmyk.insert(cmyk.end(), {ink.c, ink.m, ink.y, ink.k});
    }
  }
  const Bytes jpeg = testing::EncodeJpeg(cmyk, 32, 8, TJPF_CMYK, TJSAMP_444, 100);
  const Picture picture = DecodeBytes(jpeg);
  ASSERT_TRUE(picture.ok()) << picture.error();
  // Exactly R = round(c * k / 255) and so on, from the inks as libjpeg decodes them...
  const testing::DecodedJpeg stored = testing::ReferenceDecode(jpeg, TJPF_CMYK);
  std::vector<Argb> converted;
  for (std::size_t i = 0; i < stored.samples.size(); i += 4) {
    // K scales the three inks of its own pixel. At 255 it leaves them as they are, and at 0 it
    // makes them all black.
    const double key = stored.samples[i + 3];
    const auto ink = [&](int channel) {
      return static_cast<uint32_t>(std::lround(stored.samples[i + channel] * key / 255.0));
    };
    converted.push_back(MakeArgb(0xFF, ink(0), ink(1), ink(2)));
  }
  EXPECT_TRUE(HasPixels(picture, 32, 8, converted));
  // ...which are close to the inks that were written.
  for (int block = 0; block < 4; ++block) {
    Argb pixel = 0;
    ASSERT_TRUE(picture.GetPixel(block * 8 + 4, 4, pixel));
    const Argb expected = inks[block].expected;
    EXPECT_EQ(AlphaOf(pixel), 0xFFu);
    EXPECT_NEAR(RedOf(pixel), RedOf(expected), 2) << "block " << block;
    EXPECT_NEAR(GreenOf(pixel), GreenOf(expected), 2) << "block " << block;
    EXPECT_NEAR(BlueOf(pixel), BlueOf(expected), 2) << "block " << block;
  }
}

TEST(DecodeJpeg, AcceptsWarningsOtherThanAnEarlyEnd) {
  const Bytes jpeg = testing::GradientJpeg(TJSAMP_420);
  // One clean reference serves both cases, as neither kind of extra bytes touches the compressed
  // data.
  const std::vector<Argb> clean = testing::OpaqueArgb(testing::ReferenceDecode(jpeg));
  const Bytes strayBeforeScan =
      Inserted(jpeg, testing::FindJpegSegment(jpeg, 0xDA).value(), {1, 2, 3});
  EXPECT_TRUE(HasPixels(DecodeBytes(strayBeforeScan), 48, 32, clean)) << "extraneous bytes";
  Bytes trailing = jpeg;
  trailing.insert(trailing.end(), {'e', 'x', 't', 'r', 'a'});
  EXPECT_TRUE(HasPixels(DecodeBytes(trailing), 48, 32, clean)) << "bytes after the end marker";
}

TEST(DecodeJpeg, OpensAPngNamedLikeAJpeg) {
  // Pure red and pure blue must come back exactly, which a lossless PNG gives. The file is
  // recognised by its content, and the .jpg ending has no say.
  const testing::PngImage image(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 0, 255});
  const TempFolder folder;
  const Picture picture =
      DecodePictureFile(folder.Write("really-a-png.jpg", testing::EncodePng(image)));
  EXPECT_TRUE(HasPixels(picture, 2, 1, {0xFFFF0000u, 0xFF0000FFu}));
}

// ---------------------------------------------------------------------------------------------
// PNG: every colour type and depth comes back as exactly the ARGB that was written

uint32_t ToEightBits(uint32_t sample, int bitDepth) {
  if (bitDepth == 16) {
    // Doubling both sides keeps the rounding in whole numbers. A sample of 128 gives 513 / 514 =
    // 0, 129 gives 515 / 514 = 1, and 65535 gives 255.
    return (2 * sample + 257) / 514;  // round(sample / 257): 16-bit samples are rounded
  }
  // For depths 1, 2, 4 and 8 the divisor divides 255 evenly, so the scaling is exact: the factors
  // are 255, 85, 17 and 1. A 2-bit sample of 2 becomes 170.
  return sample * 255 / ((1u << bitDepth) - 1);
}

// One combination of PNG features to write and read back. The palette size applies to palette
// pictures alone, and 0 there means that samples use the full range of their bit depth.
struct PngRow {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced = false;
  int paletteSize = 0;  // palette entries; every third one is translucent
  // Adds a single transparent colour to a picture that has no alpha channel of its own.
  bool colourKey = false;
};

Argb PaletteEntry(int index) {
  const auto i = static_cast<uint32_t>(index);
  // Entries 1, 4, 7 and so on get alpha 40, 160, 25. The remainder by 255 is at most 254, so none
  // of them is fully opaque. Entry 0 is opaque, which is why a palette of one entry has no
  // transparency.
  const uint32_t alpha = index % 3 == 1 ? (i * 40) % 255 : 255;
  return MakeArgb(alpha, i * 97, i * 31 + 5, 255 - i * 13);
}

// Builds a 13 x 11 picture (odd sizes, so that every Adam7 pass has a ragged edge) with
// samples spread over the whole range, plus the pixels it must decode to.
std::pair<testing::PngImage, std::vector<Argb>> MakePngCase(const PngRow& row) {
  testing::PngImage image(13, 11, row.colorType, row.bitDepth);
  image.interlaced = row.interlaced;
  const int channels = testing::PngChannels(row.colorType);
  // A sample of a palette picture is an index and must stay below the palette size. Otherwise the
  // range is two to the power of the bit depth, so 2 for 1-bit and 65536 for 16-bit samples.
  const uint32_t range =
      row.paletteSize > 0 ? static_cast<uint32_t>(row.paletteSize) : 1u << row.bitDepth;
  for (int i = 0; i < row.paletteSize; ++i) {
    image.palette.push_back(PaletteEntry(i));
  }
  std::vector<Argb> expected;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      uint32_t s[4] = {};
      for (int c = 0; c < channels; ++c) {
        // A fixed mix of position and channel, so the picture is the same in each run. The
        // arithmetic is unsigned, where wrapping is well defined, and the remainder brings the
        // result into the range.
        s[c] = ((x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u)) * 2654435761u % range;
      }
      if (x == 0 && y == 0 && row.bitDepth == 16) {
        s[0] = 0x00FF;  // 0 if the low byte were dropped, 1 when rounded
      }
      if (x == 1 && y == 0 && row.paletteSize == 0) {
        s[0] = s[1] = s[2] = s[3] = range - 1;  // the brightest, opaque sample
      }
      // Up to four samples are prepared, but just as many as the colour type has channels are
      // stored. Values set for channels that do not exist are dropped here.
      image.samples.insert(image.samples.end(), s, s + channels);
      const uint32_t v[4] = {ToEightBits(s[0], row.bitDepth), ToEightBits(s[1], row.bitDepth),
                             ToEightBits(s[2], row.bitDepth), ToEightBits(s[3], row.bitDepth)};
      switch (row.colorType) {
        case PNG_COLOR_TYPE_GRAY:
          expected.push_back(MakeArgb(0xFF, v[0], v[0], v[0]));
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          expected.push_back(MakeArgb(v[1], v[0], v[0], v[0]));
          break;
        case PNG_COLOR_TYPE_RGB:
          expected.push_back(MakeArgb(0xFF, v[0], v[1], v[2]));
          break;
        case PNG_COLOR_TYPE_RGBA:
          expected.push_back(MakeArgb(v[3], v[0], v[1], v[2]));
          break;
        case PNG_COLOR_TYPE_PALETTE:
          expected.push_back(PaletteEntry(static_cast<int>(s[0])));
          break;
      }
    }
  }
  // This has to wait until the picture is filled, because any pixel may happen to share the chosen
  // colour. From here on the samples must not grow, or the iterator below would become invalid.
  if (row.colourKey) {
    // The sample values of pixel (2, 0) become the transparent colour.
    const auto first = image.samples.begin() + 2 * channels;
    image.transparentColour.emplace(first, first + channels);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Compares all channels of a pixel as written, since a match in one channel is not enough. A
      // match loses its alpha and keeps its colour bits: 0xFF505050 would become 0x00505050.
      if (std::equal(first, first + channels, image.samples.begin() + i * channels)) {
        expected[i] &= 0x00FFFFFFu;
      }
    }
  }
  return {std::move(image), std::move(expected)};
}

TEST(DecodePng, GivesBackExactlyTheArgbThatWasWritten) {
  const PngRow rows[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
      {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
      {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4},
      {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
      {"grey 8-bit with transparent grey", PNG_COLOR_TYPE_GRAY, 8, false, 0, true},
      {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
      {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
      {"RGB 8-bit with transparent colour", PNG_COLOR_TYPE_RGB, 8, false, 0, true},
      {"RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16},
      {"palette 8-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, 200},
      {"palette 4-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, 14},
      {"palette 1-bit, opaque", PNG_COLOR_TYPE_PALETTE, 1, false, 1},
      {"interlaced RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8, true},
      {"interlaced grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, true},
      {"interlaced palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, 50},
  };
  for (const PngRow& row : rows) {
    // The picture goes out through the encoder while the expected pixels never do, so an error in
    // decoding cannot cancel itself out. The name is printed because the failing row is otherwise
    // unknown.
    const auto [image, expected] = MakePngCase(row);
    EXPECT_TRUE(HasPixels(DecodeBytes(testing::EncodePng(image)), 13, 11, expected)) << row.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The photographs that come with the project

struct HeaderSize {
  int width = 0;
  int height = 0;
};

// Asks TurboJPEG for the size without decoding any pixels, which gives the photograph test a size
// that does not come from the decoder under test.
HeaderSize ReadJpegHeaderSize(const Bytes& jpeg) {
  HeaderSize size;
  int subsampling = 0;
  int colorSpace = 0;
  tjhandle decompressor = tjInitDecompress();
  tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &size.width, &size.height,
                      &subsampling, &colorSpace);
  tjDestroy(decompressor);
  return size;
}

// Binary mode and stream buffer iterators hand over the bytes unchanged, with no whitespace
// skipped. A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DecodePictureFile, GivesEveryPhotographItsTrueSize) {
  const auto folder = testing::FindSharedPhotos();
  // The macro has to leave the test, as the folder is dereferenced right after it.
  if (!folder) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  int photos = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    // The comparison is exact and case-sensitive, so names ending in .JPG or .jpeg are passed over
    // and not counted.
    if (entry.path().extension() != ".jpg") {
      continue;
    }
    ++photos;
    const HeaderSize header = ReadJpegHeaderSize(ReadFile(entry.path()));
    const Picture picture = DecodePictureFile(entry.path());
    ASSERT_TRUE(picture.ok()) << entry.path() << ": " << picture.error();
    EXPECT_GT(header.width, 0) << entry.path();
    EXPECT_EQ(picture.width(), header.width) << entry.path();
    EXPECT_EQ(picture.height(), header.height) << entry.path();
    // A size written out by hand, so one photograph is checked without relying on the header
    // reader.
    if (entry.path().filename() == "elephants_5640x3172.jpg") {
      EXPECT_EQ(picture.width(), 5640);
      EXPECT_EQ(picture.height(), 3172);
    }
  }
  // Without a minimum, an empty folder or one with other file endings would pass with nothing
  // checked.
  EXPECT_GE(photos, 11);
}

// The test above compares sizes; this one compares each pixel of one photograph with the reference
// decode. Real content goes through the decoder here instead of a small gradient.
TEST(DecodePictureFile, GivesAPhotographsPixelsAsTheLibraryDecodesThem) {
  const auto folder = testing::FindSharedPhotos();
  if (!folder) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  const std::filesystem::path path = *folder / "candles.jpg";
  const testing::DecodedJpeg reference = testing::ReferenceDecode(ReadFile(path));
  EXPECT_TRUE(HasPixels(DecodePictureFile(path), reference.width, reference.height,
                        testing::OpaqueArgb(reference)));
}

}  // namespace
}  // namespace tarquel
