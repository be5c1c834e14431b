#include "cli/PngWriter.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "cli/AtomicFile.h"

namespace tarquel::scan {

namespace {

struct PngTarget {
  std::vector<unsigned char>* encoded;
  char failure[128];  // libpng's first message, copied: its own buffer goes with the struct
};

void SetFailure(PngTarget& target, const char* message) {
  if (target.failure[0] == '\0') {
    std::snprintf(target.failure, sizeof target.failure, "%s", message);
  }
}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  // No exception may unwind through libpng's C frames: a failed allocation becomes libpng's
  // own error jump.
  try {
    target->encoded->insert(target->encoded->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    SetFailure(*target, "out of memory");
    png_error(png, "out of memory");
  }
}

void Flush(png_structp) {}

void RecordError(png_structp png, png_const_charp message) {
  auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
  SetFailure(*target, message);
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

bool IsTwoLevel(const ByteImage& image) {
  return std::all_of(image.bytes.begin(), image.bytes.end(),
                     [](uint8_t value) { return value == 0 || value == 255; });
}

// Rows ready for libpng: packed 8 pixels a byte, the first in the high bit, for 1 bit a pixel;
// the image's own rows for 8. Built before setjmp so nothing with a destructor is made after.
std::vector<unsigned char> PackedRows(const ByteImage& image, bool oneBit, std::size_t& stride) {
  if (!oneBit) {
    stride = static_cast<std::size_t>(image.width);
    return {};
  }
  stride = (static_cast<std::size_t>(image.width) + 7) / 8;
  std::vector<unsigned char> packed(stride * static_cast<std::size_t>(image.height), 0);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.data() + static_cast<std::size_t>(y) * image.width;
    unsigned char* out = packed.data() + static_cast<std::size_t>(y) * stride;
    for (int32_t x = 0; x < image.width; ++x) {
      if (row[x] != 0) {
        out[x >> 3] = static_cast<unsigned char>(out[x >> 3] | (0x80u >> (x & 7)));
      }
    }
  }
  return packed;
}

// The part that libpng may jump out of: only plain data lives in this frame.
bool RunPngWriter(png_structp png, png_infop info, const ByteImage& image, bool oneBit,
                  const unsigned char* rows, std::size_t stride, PngTarget& target) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_write_fn(png, &target, AppendBytes, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), oneBit ? 1 : 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Measured on 4-megapixel edge maps: filtering buys little on two-level rows and the fastest
  // zlib level is several times quicker than the default for files a few per cent larger.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  for (int32_t y = 0; y < image.height; ++y) {
    png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string EncodeGreyPng(const ByteImage& image, std::vector<unsigned char>& encoded) {
  if (image.width <= 0 || image.height <= 0) {
    return "the picture has no pixels";
  }
  const bool oneBit = IsTwoLevel(image);
  std::size_t stride = 0;
  const std::vector<unsigned char> packed = PackedRows(image, oneBit, stride);
  const unsigned char* rows = oneBit ? packed.data() : image.data();
  encoded.clear();
  encoded.reserve(stride * static_cast<std::size_t>(image.height) / 8 + 1024);
  PngTarget target{&encoded, {}};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, RecordError, IgnoreWarning);
  if (png == nullptr) {
    return "out of memory";
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  const bool ok = RunPngWriter(png, info, image, oneBit, rows, stride, target);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    return target.failure[0] != '\0' ? target.failure : "libpng failed";
  }
  return "";
}

std::string WriteGreyPng(const std::string& path, const ByteImage& image) {
  std::vector<unsigned char> encoded;
  if (const std::string reason = EncodeGreyPng(image, encoded); !reason.empty()) {
    return "cannot write '" + path + "': " + reason;
  }
  return WriteFileAtomically(path, encoded);
}

}  // namespace tarquel::scan
