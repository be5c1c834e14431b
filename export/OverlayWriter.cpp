/*
 * Shrinks a photo and its mask and edge grids to one common size, blends the layers over the
 * photo, and encodes the results as JPEG or PNG in memory before saving them. ShrinkPicture
 * produces the three images, ComposeOverlay needs them in matching sizes and skips a layer that is
 * empty, and the Write functions hand complete encoded bytes to WriteFileAtomically. Encoding
 * problems travel as text, where an empty string means success.
 */
#include "export/OverlayWriter.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "export/AtomicFile.h"

namespace tarquel::exports {

namespace {

constexpr uint8_t kMaskRed[3] = {255, 32, 32};
constexpr uint8_t kEdgeCyan[3] = {0, 255, 255};

// The first source index of each output cell along one side, and one past the last cell's
// end: cell i covers [starts[i], starts[i + 1]), never empty since the side only shrinks.
std::vector<int32_t> BoxStarts(int32_t sourceSide, int32_t outputSide) {
  // One entry more than there are cells, so that the last cell has an end too. A side of 5 shrunk
  // to 2 gives 0, 2, 5: boxes of 2 and 3 pixels that leave no gap and do not overlap. The product
  // is taken in 64 bits because index times side can pass the 32-bit range.
  std::vector<int32_t> starts(static_cast<std::size_t>(outputSide) + 1);
  for (int32_t i = 0; i <= outputSide; ++i) {
    starts[static_cast<std::size_t>(i)] =
        static_cast<int32_t>(static_cast<int64_t>(i) * sourceSide / outputSide);
  }
  return starts;
}

std::string FailureAt(const std::string& path, const std::string& reason) {
  return "cannot write '" + path + "': " + reason;
}

// Opaque at full size; in a shrunk box, a floor so one thin edge still shows, rising with the
// share of edge cells, so that a thumbnail of a busy photo is not one cyan sheet.
uint8_t EdgeOpacity(uint64_t edgeCells, uint64_t area) {
  if (edgeCells == 0) {
    return 0;
  }
  if (area == 1) {
    return 255;
  }
  // One edge cell in a box of 100 gives 40 + 5 = 45; 50 of 100 give 295, which the cap brings down
  // to 255. Without the cap the cast to a byte would wrap round.
  return static_cast<uint8_t>(std::min<uint64_t>(255, 40 + edgeCells * 2 * 255 / area));
}

}  // namespace

// Works through one output row at a time: every source row of that band is added into one set of
// sums per output column, then the sums are turned into pixels. Photo, mask and edges use the same
// boxes, so their pixels line up.
ShrunkPictures ShrinkPicture(const Picture& picture, const ByteImage* mask, const ByteImage* edges,
                             int32_t longSide) {
  ShrunkPictures shrunk;
  const int32_t width = picture.width();
  const int32_t height = picture.height();
  if (width <= 0 || height <= 0 || longSide <= 0) {
    // The images returned here have zero sides and no samples, which the encoders below refuse.
    return shrunk;
  }
  const int32_t longest = std::max(width, height);
  // Both sides are scaled by the same ratio: 4000 x 3000 at a long side of 200 becomes 200 x 150.
  // The floor of 1 matters for narrow pictures: 5000 x 10 would otherwise get a height of 0.
  const auto scaled = [&](int32_t side) {
    if (longest <= longSide) {
      return side;
    }
    return std::max<int32_t>(1,
                             static_cast<int32_t>(static_cast<int64_t>(side) * longSide / longest));
  };
  const int32_t outWidth = scaled(width);
  const int32_t outHeight = scaled(height);
  // A grid of another size is treated as if it had not been given, since its rows are read below
  // with the picture's width. Its layer then stays empty.
  const bool withMask = mask != nullptr && mask->width == width && mask->height == height;
  const bool withEdges = edges != nullptr && edges->width == width && edges->height == height;
  const std::size_t cells = static_cast<std::size_t>(outWidth) * outHeight;
  shrunk.photo = {outWidth, outHeight, 3, std::vector<uint8_t>(cells * 3)};
  if (withMask) {
    shrunk.maskLayer = {outWidth, outHeight, 4, std::vector<uint8_t>(cells * 4)};
  }
  if (withEdges) {
    shrunk.edgeLayer = {outWidth, outHeight, 4, std::vector<uint8_t>(cells * 4)};
  }
  const std::vector<int32_t> columns = BoxStarts(width, outWidth);
  const std::vector<int32_t> rows = BoxStarts(height, outHeight);
  // The output column of each source column, so one pass along each source row adds every
  // pixel into its box's sums.
  std::vector<int32_t> columnOf(static_cast<std::size_t>(width));
  for (int32_t ox = 0; ox < outWidth; ++ox) {
    for (int32_t x = columns[static_cast<std::size_t>(ox)];
         x < columns[static_cast<std::size_t>(ox) + 1]; ++x) {
      columnOf[static_cast<std::size_t>(x)] = ox;
    }
  }
  // Sums for one box. At up to 255 a pixel, a 32-bit colour sum has room for about 16.8 million
  // pixels.
  struct BoxSums {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    uint32_t maskCells = 0;
    uint32_t edgeCells = 0;
  };
  std::vector<BoxSums> sums(static_cast<std::size_t>(outWidth));
  const Argb* pixels = picture.pixels();
  for (int32_t oy = 0; oy < outHeight; ++oy) {
    const int32_t y0 = rows[static_cast<std::size_t>(oy)];
    const int32_t y1 = rows[static_cast<std::size_t>(oy) + 1];
    // The sums are shared by all output rows, so each band has to start from zero.
    std::fill(sums.begin(), sums.end(), BoxSums{});
    for (int32_t y = y0; y < y1; ++y) {
      const std::size_t rowStart = static_cast<std::size_t>(y) * width;
      const Argb* row = pixels + rowStart;
      for (int32_t x = 0; x < width; ++x) {
        BoxSums& box = sums[static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)])];
        box.red += RedOf(row[x]);
        box.green += GreenOf(row[x]);
        box.blue += BlueOf(row[x]);
      }
      if (withMask) {
        const uint8_t* maskRow = mask->data() + rowStart;
        for (int32_t x = 0; x < width; ++x) {
          sums[static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)])].maskCells +=
              maskRow[x] != 0 ? 1 : 0;
        }
      }
      if (withEdges) {
        const uint8_t* edgeRow = edges->data() + rowStart;
        for (int32_t x = 0; x < width; ++x) {
          sums[static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)])].edgeCells +=
              edgeRow[x] != 0 ? 1 : 0;
        }
      }
    }
    for (int32_t ox = 0; ox < outWidth; ++ox) {
      const BoxSums& box = sums[static_cast<std::size_t>(ox)];
      // Boxes can differ by a pixel in width or height, so the area is worked out for each one. It
      // is at least 1, because no box is empty, and can be divided by.
      const uint32_t area = static_cast<uint32_t>(columns[static_cast<std::size_t>(ox) + 1] -
                                                  columns[static_cast<std::size_t>(ox)]) *
                            static_cast<uint32_t>(y1 - y0);
      const std::size_t cell = static_cast<std::size_t>(oy) * outWidth + ox;
      uint8_t* rgb = &shrunk.photo.samples[cell * 3];
      // Adding half the area rounds to the nearest value instead of down: a sum of 7 over 4 pixels
      // gives 9 / 4 = 2, not 1.
      rgb[0] = static_cast<uint8_t>((box.red + area / 2) / area);
      rgb[1] = static_cast<uint8_t>((box.green + area / 2) / area);
      rgb[2] = static_cast<uint8_t>((box.blue + area / 2) / area);
      if (withMask) {
        uint8_t* layer = &shrunk.maskLayer.samples[cell * 4];
        std::memcpy(layer, kMaskRed, 3);
        // A box full of mask cells gets 128, about half of 255; 25 cells of 100 give 3250 / 100 =
        // 32.
        layer[3] = static_cast<uint8_t>((box.maskCells * 128 + area / 2) / area);
      }
      if (withEdges) {
        uint8_t* layer = &shrunk.edgeLayer.samples[cell * 4];
        std::memcpy(layer, kEdgeCyan, 3);
        layer[3] = EdgeOpacity(box.edgeCells, area);
      }
    }
  }
  return shrunk;
}

SampleImage ComposeOverlay(const SampleImage& photo, const SampleImage& maskLayer,
                           const SampleImage& edgeLayer) {
  SampleImage overlay = photo;
  const std::size_t cells = static_cast<std::size_t>(photo.width) * photo.height;
  // The edges come second so that cyan lies on top of the red where both are present.
  for (const SampleImage* layer : {&maskLayer, &edgeLayer}) {
    // This check also guards the indexing below, which assumes four samples for every photo pixel.
    if (layer->width != photo.width || layer->height != photo.height || layer->channels != 4) {
      continue;
    }
    for (std::size_t cell = 0; cell < cells; ++cell) {
      const uint8_t* over = &layer->samples[cell * 4];
      uint8_t* under = &overlay.samples[cell * 3];
      const unsigned alpha = over[3];
      if (alpha == 0) {
        continue;
      }
      for (int channel = 0; channel < 3; ++channel) {
        // The weights add up to 255, so the result stays within a byte, and the 127 rounds to
        // nearest. Mask red at alpha 128 over a grey of 100 gives a red sample of 45467 / 255 =
        // 178.
        under[channel] = static_cast<uint8_t>(
            (over[channel] * alpha + under[channel] * (255 - alpha) + 127) / 255);
      }
    }
  }
  return overlay;
}

std::string EncodeJpeg(const SampleImage& rgb, int quality, std::vector<unsigned char>& encoded) {
  if (rgb.width <= 0 || rgb.height <= 0 || rgb.channels != 3) {
    return "the picture has no pixels";
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) {
    return tjGetErrorStr();
  }
  // A null buffer lets TurboJPEG allocate one of the size it needs, which has to be released with
  // tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(compressor, rgb.samples.data(), rgb.width, 0, rgb.height, TJPF_RGB,
                                 &jpeg, &size, TJSAMP_444, quality, TJFLAG_FASTDCT);
  // The message is copied into a string before the compressor it came from is destroyed.
  std::string reason = status == 0 ? "" : tjGetErrorStr2(compressor);
  if (status == 0) {
    // An exception from assign must not leave the function here, or the JPEG buffer and the
    // compressor would never be released.
    try {
      encoded.assign(jpeg, jpeg + size);
    } catch (...) {
      reason = "out of memory";
    }
  }
  tjFree(jpeg);
  tjDestroy(compressor);
  return reason;
}

std::string EncodeRgbaPng(const SampleImage& rgba, std::vector<unsigned char>& encoded) {
  if (rgba.width <= 0 || rgba.height <= 0 || rgba.channels != 4) {
    return "the picture has no pixels";
  }
  png_image description;
  std::memset(&description, 0, sizeof description);
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(rgba.width);
  description.height = static_cast<png_uint_32>(rgba.height);
  description.format = PNG_FORMAT_RGBA;
  // zlib's fastest level: these layers are small, and many.
  description.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // The null buffer makes this call only report the size needed; the same call with a buffer of
  // that size then writes the PNG.
  if (!png_image_write_to_memory(&description, nullptr, &size, 0, rgba.samples.data(), 0,
                                 nullptr)) {
    return description.message;
  }
  encoded.resize(size);
  if (!png_image_write_to_memory(&description, encoded.data(), &size, 0, rgba.samples.data(), 0,
                                 nullptr)) {
    return description.message;
  }
  // The second call sets size to the bytes it wrote, and the vector is fitted to that.
  encoded.resize(size);
  return "";
}

std::string WriteJpeg(const std::string& path, const SampleImage& rgb, int quality) {
  std::vector<unsigned char> encoded;
  // The file is not touched until encoding has succeeded, so a failure here leaves an earlier file
  // at path as it was.
  if (const std::string reason = EncodeJpeg(rgb, quality, encoded); !reason.empty()) {
    return FailureAt(path, reason);
  }
  return WriteFileAtomically(path, encoded);
}

std::string WriteRgbaPng(const std::string& path, const SampleImage& rgba) {
  std::vector<unsigned char> encoded;
  if (const std::string reason = EncodeRgbaPng(rgba, encoded); !reason.empty()) {
    return FailureAt(path, reason);
  }
  return WriteFileAtomically(path, encoded);
}

}  // namespace tarquel::exports
