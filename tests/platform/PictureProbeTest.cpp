// The probe of a picture file: its kind, its declared size and its end marker, by the decoders'
// own header code.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PictureProbe.h"
#include "tests/support/ScanTestSupport.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using std::nullopt;

TEST(PictureHeader, ReadsTheDeclaredSizeOfPngAndJpeg) {
  const ScratchFolder scratch;
  WritePng(scratch / "wide.png", Ramp(), 123, 45);
  WriteJpeg(scratch / "small.jpg", Ramp(), 64, 48);
  WriteBytes(scratch / "text.jpg", "not a picture");
  WriteBytes(scratch / "cut.png", "\x89PNG\r\n\x1a\n");
  // A JPEG whose frame header comes after a 60000-byte APP1 segment.
  const std::string plain = ReadBytes(scratch / "small.jpg");
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(60002 >> 8);
  app1 += static_cast<char>(60002 & 0xFF);
  app1 += std::string(60000, 'x');
  WriteBytes(scratch / "exif.jpg", plain.substr(0, 2) + app1 + plain.substr(2));

  EXPECT_EQ(ProbeDeclaredPixels(scratch / "wide.png"), 123u * 45u);
  EXPECT_EQ(ProbeDeclaredPixels(scratch / "small.jpg"), 64u * 48u);
  EXPECT_EQ(ProbeDeclaredPixels(scratch / "exif.jpg"), 64u * 48u);
  EXPECT_EQ(ProbeDeclaredPixels(scratch / "text.jpg"), nullopt);
  EXPECT_EQ(ProbeDeclaredPixels(scratch / "cut.png"), nullopt);
  EXPECT_EQ(ProbeDeclaredPixels(scratch / "missing.png"), nullopt);
  EXPECT_EQ(ProbeDeclaredPixels(scratch.path()), nullopt);

  // The frame header itself cut short.
  const std::string jpeg = ReadBytes(scratch / "small.jpg");
  const std::size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
  EXPECT_EQ(DeclaredPixelsOf({bytes, frame + 8}), nullopt);
  EXPECT_EQ(DeclaredPixelsOf({bytes, frame + 9}), 64u * 48u);
}

}  // namespace
}  // namespace tarquel::scan
