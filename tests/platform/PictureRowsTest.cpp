// Decoding into a row sink: the calls come in their order with contiguous bands, the rows put
// together are DecodePictureBytes's pixels, and a sink that throws midway ends the decoding
// with everything freed (the sanitizer build checks for leaks) and the decoder ready again.

#include "platform/PictureRows.h"

#include <gtest/gtest.h>
#include <png.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/PictureFixtures.h"

namespace tarquel {
namespace {

using testing::Bytes;

// Puts the rows together and records any call that breaks the order: Begin once first, then
// RowBuffer and RowsDone of the same band in turn, bands from row 0 down without a gap.
class RecordingSink : public PictureRowSink {
 public:
  void Begin(int32_t width, int32_t height) override {
    if (begun_) {
      fault += "Begin twice; ";
    }
    begun_ = true;
    width_ = width;
    height_ = height;
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
  }
  Argb* RowBuffer(int32_t firstRow, int32_t count) override {
    if (!begun_ || open_ || firstRow != nextRow_ || count < 1 || firstRow + count > height_) {
      fault += "RowBuffer(" + std::to_string(firstRow) + ", " + std::to_string(count) + "); ";
    }
    open_ = true;
    bands.push_back(count);
    // A buffer of its own, filled with a pattern the decoder must overwrite.
    band_.assign(static_cast<std::size_t>(width_) * count, 0xDEADBEEFu);
    return band_.data();
  }
  void RowsDone(int32_t firstRow, int32_t count) override {
    if (!open_ || firstRow != nextRow_ || count != bands.back()) {
      fault += "RowsDone(" + std::to_string(firstRow) + ", " + std::to_string(count) + "); ";
    }
    open_ = false;
    std::copy(band_.begin(), band_.end(),
              pixels.begin() + static_cast<std::ptrdiff_t>(firstRow) * width_);
    nextRow_ = firstRow + count;
  }

  bool complete() const { return begun_ && !open_ && nextRow_ == height_; }

  std::string fault;
  std::vector<int32_t> bands;
  std::vector<Argb> pixels;

 private:
  bool begun_ = false;
  bool open_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t nextRow_ = 0;
  std::vector<Argb> band_;
};

// Throws from the given call of the given band.
class ThrowingSink : public RecordingSink {
 public:
  enum class Where { kRowBuffer, kRowsDone };
  ThrowingSink(int32_t band, Where where, bool badAlloc)
      : band_(band), where_(where), badAlloc_(badAlloc) {}
  Argb* RowBuffer(int32_t firstRow, int32_t count) override {
    if (where_ == Where::kRowBuffer && static_cast<int32_t>(bands.size()) == band_) {
      Throw();
    }
    return RecordingSink::RowBuffer(firstRow, count);
  }
  void RowsDone(int32_t firstRow, int32_t count) override {
    RecordingSink::RowsDone(firstRow, count);
    if (where_ == Where::kRowsDone && static_cast<int32_t>(bands.size()) == band_ + 1) {
      Throw();
    }
  }

 private:
  void Throw() const {
    if (badAlloc_) {
      throw std::bad_alloc();
    }
    throw std::runtime_error("sink failed");
  }
  int32_t band_;
  Where where_;
  bool badAlloc_;
};

struct Encoded {
  std::string name;
  Bytes bytes;
  std::size_t bands;   // how many the decoder hands over
  int32_t widestBand;  // rows in the largest
};

std::vector<Encoded> Files() {
  const Bytes rgb = testing::GradientRgb(45, 70);
  const std::vector<testing::Sampling> k420 = {{2, 2}, {1, 1}, {1, 1}};
  const std::vector<testing::Sampling> kCmyk = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  Bytes cmyk;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    cmyk.insert(cmyk.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<uint8_t>(200 + i % 50)});
  }
  testing::PngImage png(45, 70, PNG_COLOR_TYPE_RGB, 8, {rgb.begin(), rgb.end()});
  testing::PngImage interlaced = png;
  interlaced.interlaced = true;
  return {
      {"baseline JPEG", testing::EncodeJpegSampled(rgb, 45, 70, k420), 5, 16},
      {"progressive JPEG", testing::EncodeJpegSampled(rgb, 45, 70, k420, {.progressive = true}), 5,
       16},
      {"CMYK JPEG", testing::EncodeJpegSampled(cmyk, 45, 70, kCmyk), 5, 16},
      {"PNG", testing::EncodePng(png), 5, 16},
      {"interlaced PNG", testing::EncodePng(interlaced), 1, 70},
  };
}

TEST(DecodePictureBytesInto, HandsOverTheDecodedPicturesRowsInOrder) {
  for (const Encoded& file : Files()) {
    const Picture picture = DecodePictureBytes(file.bytes);
    ASSERT_TRUE(picture.ok()) << file.name << ": " << picture.error();
    RecordingSink sink;
    EXPECT_EQ(DecodePictureBytesInto(file.bytes, sink), "") << file.name;
    EXPECT_EQ(sink.fault, "") << file.name;
    EXPECT_TRUE(sink.complete()) << file.name;
    EXPECT_EQ(sink.bands.size(), file.bands) << file.name;
    EXPECT_EQ(*std::max_element(sink.bands.begin(), sink.bands.end()), file.widestBand)
        << file.name;
    EXPECT_TRUE(testing::HasPixels(picture, 45, 70, sink.pixels)) << file.name;
  }
}

TEST(DecodePictureBytesInto, RefusesAsTheWholePictureDecoderDoes) {
  for (const Encoded& file : Files()) {
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{7}, file.bytes.size() / 2, file.bytes.size() - 3}) {
      const Bytes cut(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      RecordingSink sink;
      const std::string reason = DecodePictureBytesInto(cut, sink);
      EXPECT_NE(reason, "") << file.name << " cut to " << keep;
      EXPECT_EQ(reason, DecodePictureBytes(cut).error()) << file.name << " cut to " << keep;
      EXPECT_EQ(sink.fault, "") << file.name << " cut to " << keep;
    }
  }
}

TEST(DecodePictureBytesInto, ASinkThatThrowsEndsTheDecodingWithNothingHeld) {
  using Where = ThrowingSink::Where;
  for (const Encoded& file : Files()) {
    for (const Where where : {Where::kRowBuffer, Where::kRowsDone}) {
      for (const int32_t band : {0, static_cast<int32_t>(file.bands) - 1}) {
        const std::string at = file.name +
                               (where == Where::kRowBuffer ? " RowBuffer " : " RowsDone ") +
                               std::to_string(band);
        ThrowingSink outOfMemory(band, where, true);
        EXPECT_EQ(DecodePictureBytesInto(file.bytes, outOfMemory), "out of memory") << at;
        // Only a throw from the last band's RowsDone comes after every row is in.
        const bool last = where == Where::kRowsDone && band + 1 == static_cast<int32_t>(file.bands);
        EXPECT_EQ(outOfMemory.complete(), last) << at;
        // Any other failure is the caller's: it passes through.
        ThrowingSink failing(band, where, false);
        EXPECT_THROW(DecodePictureBytesInto(file.bytes, failing), std::runtime_error) << at;
      }
    }
    // The decoder holds nothing over from a throw.
    RecordingSink after;
    EXPECT_EQ(DecodePictureBytesInto(file.bytes, after), "") << file.name;
    EXPECT_TRUE(after.complete()) << file.name;
  }
}

}  // namespace
}  // namespace tarquel
