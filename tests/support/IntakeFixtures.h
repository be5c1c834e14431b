#pragma once
// Pictures for the tests of the untrusted intake, made in code: JPEGs and PNGs in memory, an
// EXIF orientation tag built by hand in either byte order (a JPEG's APP1 segment, a PNG's eXIf
// chunk), comment segments, the stored layout of an upright picture for each tag (the turn
// written out plainly, independently of platform/Orientation.cpp), and interlaced PNGs of any
// size streamed to a file. Header-only; the tests that use it link libpng and TurboJPEG.

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Argb.h"

namespace tarquel::testing::intake {

using Bytes = std::vector<uint8_t>;

// A picture in memory: width x height ARGB pixels, row-major.
struct Pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Argb> argb;

  Argb At(int32_t x, int32_t y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

inline Pixels Paint(int32_t width, int32_t height,
                    const std::function<Argb(int32_t, int32_t)>& paint) {
  Pixels pixels{width, height, {}};
  pixels.argb.reserve(static_cast<std::size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels.argb.push_back(paint(x, y));
    }
  }
  return pixels;
}

// The upright picture of stored pixels under an EXIF orientation, written out case by case
// from the tag's definition (where the stored row 0 and column 0 belong).
inline Pixels Upright(const Pixels& stored, int orientation) {
  const int32_t w = stored.width;
  const int32_t h = stored.height;
  const bool swaps = orientation >= 5 && orientation <= 8;
  Pixels out{swaps ? h : w, swaps ? w : h, {}};
  out.argb.resize(stored.argb.size());
  for (int32_t y = 0; y < out.height; ++y) {
    for (int32_t x = 0; x < out.width; ++x) {
      int32_t sx = x;
      int32_t sy = y;
      switch (orientation) {
        case 2:  // mirrored left to right
          sx = w - 1 - x;
          break;
        case 3:  // half a turn
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:  // mirrored top to bottom
          sy = h - 1 - y;
          break;
        case 5:  // transposed
          sx = y;
          sy = x;
          break;
        case 6:  // a quarter turn clockwise
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:  // transversed
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:  // a quarter turn anticlockwise
          sx = w - 1 - y;
          sy = x;
          break;
        default:
          break;
      }
      out.argb[static_cast<std::size_t>(y) * out.width + x] = stored.At(sx, sy);
    }
  }
  return out;
}

// The stored pixels that an orientation turns into upright ones: the inverse of Upright.
inline Pixels StoredFor(const Pixels& upright, int orientation) {
  // 5 to 8 swap the sides; 6 and 8 are each other's inverse, every other turn its own.
  const int inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
  return Upright(upright, inverse);
}

inline Bytes RgbOf(const Pixels& pixels) {
  Bytes rgb;
  rgb.reserve(pixels.argb.size() * 3);
  for (const Argb pixel : pixels.argb) {
    rgb.push_back(static_cast<uint8_t>(RedOf(pixel)));
    rgb.push_back(static_cast<uint8_t>(GreenOf(pixel)));
    rgb.push_back(static_cast<uint8_t>(BlueOf(pixel)));
  }
  return rgb;
}

// A baseline (or progressive) JPEG of the pixels, 4:4:4 at quality 95.
inline Bytes Jpeg(const Pixels& pixels, bool progressive = false) {
  const Bytes rgb = RgbOf(pixels);
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int status =
      tjCompress2(compressor, rgb.data(), pixels.width, 0, pixels.height, TJPF_RGB, &jpeg, &size,
                  TJSAMP_444, 95, progressive ? TJFLAG_PROGRESSIVE : 0);
  tjDestroy(compressor);
  if (status != 0) {
    throw std::runtime_error("cannot encode a test JPEG");
  }
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

// A lossless RGB PNG of the pixels.
inline Bytes Png(const Pixels& pixels) {
  const Bytes rgb = RgbOf(pixels);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pixels.width);
  image.height = static_cast<png_uint_32>(pixels.height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("cannot size a test PNG");
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("cannot encode a test PNG");
  }
  out.resize(size);
  return out;
}

inline void Put16(Bytes& out, uint32_t value, bool bigEndian) {
  if (bigEndian) {
    out.insert(out.end(), {uint8_t(value >> 8), uint8_t(value)});
  } else {
    out.insert(out.end(), {uint8_t(value), uint8_t(value >> 8)});
  }
}

inline void Put32(Bytes& out, uint32_t value, bool bigEndian) {
  if (bigEndian) {
    out.insert(out.end(),
               {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
  } else {
    out.insert(out.end(),
               {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
  }
}

// What an orientation entry of IFD0 holds; the defaults make a well-formed tag.
struct ExifTag {
  uint32_t value = 1;
  bool bigEndian = false;
  uint16_t type = 3;  // SHORT
  uint32_t count = 1;
  uint16_t tag = 0x0112;
  uint32_t ifdOffset = 8;
  bool entriesBefore = false;  // two other entries (width, height) before it
};

// A TIFF structure with IFD0 holding the orientation entry (and maybe others before it).
inline Bytes Tiff(const ExifTag& tag) {
  Bytes out;
  const bool be = tag.bigEndian;
  out.insert(out.end(), be ? std::initializer_list<uint8_t>{'M', 'M'}
                           : std::initializer_list<uint8_t>{'I', 'I'});
  Put16(out, 42, be);
  Put32(out, tag.ifdOffset, be);
  while (out.size() < tag.ifdOffset && out.size() < 64) {
    out.push_back(0);
  }
  const auto entry = [&](uint16_t id, uint16_t type, uint32_t count, uint32_t value) {
    Put16(out, id, be);
    Put16(out, type, be);
    Put32(out, count, be);
    if (type == 3) {
      Put16(out, value, be);
      Put16(out, 0, be);
    } else {
      Put32(out, value, be);
    }
  };
  Put16(out, tag.entriesBefore ? 3 : 1, be);
  if (tag.entriesBefore) {
    entry(0x0100, 4, 1, 640);  // ImageWidth
    entry(0x0101, 4, 1, 480);  // ImageLength
  }
  entry(tag.tag, tag.type, tag.count, tag.value);
  Put32(out, 0, be);  // no next IFD
  return out;
}

// A JPEG segment: marker, length, body.
inline Bytes Segment(uint8_t code, const Bytes& body) {
  Bytes out = {0xFF, code, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes ExifApp1(const ExifTag& tag) {
  Bytes body = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = Tiff(tag);
  body.insert(body.end(), tiff.begin(), tiff.end());
  return Segment(0xE1, body);
}

inline Bytes Comment(const std::string& text) {
  return Segment(0xFE, Bytes(text.begin(), text.end()));
}

// The JPEG with these segments put right after its start-of-image marker.
inline Bytes WithSegments(Bytes jpeg, const Bytes& segments) {
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// The PNG with a chunk put right after IHDR (which ends at byte 33).
inline Bytes WithChunk(Bytes png, const char type[4], const Bytes& data) {
  Bytes chunk;
  Put32(chunk, static_cast<uint32_t>(data.size()), true);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
  Put32(chunk, static_cast<uint32_t>(crc), true);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

inline Bytes TaggedJpeg(const Pixels& stored, int orientation, bool bigEndian = false) {
  ExifTag tag;
  tag.value = static_cast<uint32_t>(orientation);
  tag.bigEndian = bigEndian;
  tag.entriesBefore = true;
  return WithSegments(Jpeg(stored), ExifApp1(tag));
}

inline Bytes TaggedPng(const Pixels& stored, int orientation, bool bigEndian = false) {
  ExifTag tag;
  tag.value = static_cast<uint32_t>(orientation);
  tag.bigEndian = bigEndian;
  return WithChunk(Png(stored), "eXIf", Tiff(tag));
}

// An interlaced (Adam7) 8-bit grey PNG of width x height written to path row by row, each row
// from row(y, samples); zlib at the given level. Any size: nothing is held but one row.
inline void WriteInterlacedPng(const std::string& path, uint32_t width, uint32_t height,
                               const std::function<void(uint32_t, uint8_t*)>& row, int level = 9) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot create " + path);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("cannot write " + path);
  }
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  std::vector<uint8_t> samples(width);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) {
      row(y, samples.data());
      png_write_row(png, samples.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

}  // namespace tarquel::testing::intake
