#pragma once
// Fixtures for the image-service tests, made in code: pictures encoded with TurboJPEG and
// libpng, byte-level surgery on the encoded files, a temporary folder, and a pixel comparison
// that names the first mismatch.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "platform/Picture.h"

namespace tarquel::testing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes to the file called name inside the folder; returns its path.
  std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

// Compresses width x height pixels of the given TurboJPEG pixel format (TJPF_RGB, TJPF_GRAY,
// TJPF_CMYK, ...) with the given subsampling, quality and TJFLAG_ flags.
Bytes EncodeJpeg(const Bytes& pixels, int width, int height, int pixelFormat, int subsampling,
                 int quality = 95, int flags = 0);

// A 48 x 32 picture of smooth gradients, as RGB bytes, and its baseline JPEG.
Bytes GradientRgb(int width = 48, int height = 32);
Bytes GradientJpeg(int subsampling, int flags = 0);

// The same bytes decoded by the test itself with TurboJPEG, into TJPF_RGB (3 bytes a pixel)
// or TJPF_CMYK (4): what DecodePictureBytes must agree with.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  Bytes samples;
};
DecodedJpeg ReferenceDecode(const Bytes& jpeg, int pixelFormat = TJPF_RGB);
// RGB samples as opaque ARGB.
std::vector<Argb> OpaqueArgb(const DecodedJpeg& rgb);

// Horizontal and vertical sampling factors of one component of a JPEG frame.
struct Sampling {
  int h = 1;
  int v = 1;
};
// Compresses samples through libjpeg's own interface with any sampling factors: 3 components
// take RGB samples (stored as YCbCr), 4 take CMYK (stored as Adobe's inverted CMYK). Empty when
// libjpeg refuses the factors.
struct LibjpegEncoding {
  bool progressive = false;
  bool arithmetic = false;
  int restartRows = 0;  // a restart marker every this many MCU rows, 0 for none
};
Bytes EncodeJpegSampled(const Bytes& samples, int width, int height,
                        const std::vector<Sampling>& factors, LibjpegEncoding encoding = {});
// Decodes through libjpeg's own interface at its defaults (the accurate integer DCT, fancy
// upsampling) into RGB, or CMYK for a 4-component picture: an independent reference for the
// decoder. An empty result (0 x 0) when libjpeg refuses the data.
DecodedJpeg LibjpegReferenceDecode(const Bytes& jpeg);
// The reference's CMYK samples converted as the decoder does for inverted CMYK.
std::vector<Argb> InvertedCmykAsArgb(const DecodedJpeg& cmyk);

// Offset of the first JPEG marker segment with this code (0xFF, code), walking the segments
// from the start; nullopt when it is not found before the first scan.
std::optional<std::size_t> FindJpegSegment(const Bytes& jpeg, uint8_t code);

// A PNG as libpng should write it: samples in PNG order (for palette pictures, indices),
// bitDepth bits each, packed by EncodePng.
struct PngImage {
  PngImage(uint32_t width, uint32_t height, int colorType, int bitDepth = 8,
           std::vector<uint16_t> samples = {})
      : width(width),
        height(height),
        colorType(colorType),
        bitDepth(bitDepth),
        samples(std::move(samples)) {}

  uint32_t width;
  uint32_t height;
  int colorType;  // PNG_COLOR_TYPE_*
  int bitDepth;
  bool interlaced = false;
  std::vector<uint16_t> samples;  // row-major, channels of a pixel side by side
  std::vector<Argb> palette;      // PLTE from the RGB, tRNS from the alpha when any is < 255
  std::optional<std::vector<uint16_t>> transparentColour;  // tRNS of grey or RGB pictures
};
Bytes EncodePng(const PngImage& image);
// A PNG whose header claims this size, followed by a few bytes of image data and the end
// chunk, all with correct CRCs: small to store, huge to decode.
Bytes PngClaiming(uint32_t width, uint32_t height);

// Samples a pixel of this PNG colour type has (a palette index counts as one).
int PngChannels(int colorType);

// Offset of the first PNG chunk of this type (its length field); nullopt when absent.
std::optional<std::size_t> FindPngChunk(const Bytes& png, const char type[4]);
// The data length that the chunk at this offset declares.
std::size_t PngChunkLength(const Bytes& png, std::size_t chunk);

// Success when the picture decoded to exactly these pixels; otherwise names the first pixel
// that differs, with both values in hex.
::testing::AssertionResult HasPixels(const Picture& picture, int32_t width, int32_t height,
                                     const std::vector<Argb>& expected);

}  // namespace tarquel::testing
