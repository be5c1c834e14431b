#pragma once
// Pictures of what the analysis found: the photo with its final colour mask and edge map
// drawn over it, smaller copies for a report, and their JPEG and PNG files.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Grid.h"
#include "platform/Picture.h"

namespace tarquel::exports {

// Long sides, in pixels, of the pictures made from one photo: a saved overlay, the overlay a
// report opens, and a report's card. A photo no larger keeps its size; none is ever enlarged.
inline constexpr int32_t kSavedOverlayLongSide = 2048;
inline constexpr int32_t kReportOverlayLongSide = 1024;
inline constexpr int32_t kThumbnailLongSide = 200;
inline constexpr int kOverlayJpegQuality = 85;

// Interleaved 8-bit samples, row-major: 3 a pixel (RGB) or 4 (RGBA, alpha not premultiplied).
struct SampleImage {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 3;
  std::vector<uint8_t> samples;
};

// The photo shrunk so its long side is at most longSide, each pixel the mean of the source
// box it covers (area averaging; alpha ignored), and the same boxes of mask and edges (each
// 0/255 and of the photo's size, or empty to leave it out): the photo in RGB, the mask as a
// red layer whose opacity is half the share of mask cells in the box, the edges as a cyan
// layer over every box that holds an edge cell: opaque at full size, otherwise at least 16 %
// (so one thin edge survives shrinking) and more as edge cells fill the box. Reads
// picture, mask and edges only; the analysis buffers are never written.
struct ShrunkPictures {
  SampleImage photo;      // RGB
  SampleImage maskLayer;  // RGBA, empty when no mask was given
  SampleImage edgeLayer;  // RGBA, empty when no edges were given
};
ShrunkPictures ShrinkPicture(const Picture& picture, const ByteImage* mask, const ByteImage* edges,
                             int32_t longSide);

// photo (RGB) with the layers laid over it in order, each blended by its own alpha: a new
// RGB image; the inputs are left alone.
SampleImage ComposeOverlay(const SampleImage& photo, const SampleImage& maskLayer,
                           const SampleImage& edgeLayer);

// A baseline JPEG of an RGB image (TurboJPEG; colour kept at full resolution, 4:4:4, so the
// one-pixel cyan edges stay cyan) at quality, or an RGBA image as a PNG.
// Return "" and fill encoded, or the library's reason.
std::string EncodeJpeg(const SampleImage& rgb, int quality, std::vector<unsigned char>& encoded);
std::string EncodeRgbaPng(const SampleImage& rgba, std::vector<unsigned char>& encoded);

// Encodes as above and saves at path with WriteFileAtomically; "" or
// "cannot write '<path>': <reason>".
std::string WriteJpeg(const std::string& path, const SampleImage& rgb, int quality);
std::string WriteRgbaPng(const std::string& path, const SampleImage& rgba);

}  // namespace tarquel::exports
