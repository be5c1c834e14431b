#include "export/PngWriter.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "export/AtomicFile.h"

namespace tarquel::exports {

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

// Packs row (0/255 bytes) into out, 8 pixels a byte, the first in the high bit; false as soon
// as a byte is neither 0 nor 255. Eight cells at a time: their top bits, gathered into one
// byte by a multiplication whose partial products never overlap.
bool PackTwoLevelRow(const uint8_t* row, int32_t width, unsigned char* out) {
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  constexpr uint64_t kGather = 0x8040201008040201ull;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t cells = 0;
    std::memcpy(&cells, row + x, sizeof cells);
    const uint64_t ones = (cells & kTopBits) >> 7;
    if (cells != ones * 0xFF) {
      return false;
    }
    if constexpr (std::endian::native == std::endian::little) {
      out[x >> 3] = static_cast<unsigned char>((ones * kGather) >> 56);
    } else {
      unsigned char packed = 0;
      for (int i = 0; i < 8; ++i) {
        packed = static_cast<unsigned char>(packed | ((row[x + i] & 0x80u) >> i));
      }
      out[x >> 3] = packed;
    }
  }
  if (x < width) {
    unsigned char packed = 0;
    for (int i = 0; x + i < width; ++i) {
      const uint8_t cell = row[x + i];
      if (cell != 0 && cell != 255) {
        return false;
      }
      packed = static_cast<unsigned char>(packed | ((cell & 0x80u) >> i));
    }
    out[x >> 3] = packed;
  }
  return true;
}

// Rows ready for libpng: packed 1 bit a pixel when every cell is 0 or 255 (oneBit true), else
// empty, and the image's own rows of 8 bits are used. Built before setjmp, so nothing with a
// destructor is made after it.
std::vector<unsigned char> PackedRows(const ByteImage& image, bool& oneBit, std::size_t& stride) {
  stride = (static_cast<std::size_t>(image.width) + 7) / 8;
  std::vector<unsigned char> packed(stride * static_cast<std::size_t>(image.height));
  oneBit = true;
  for (int32_t y = 0; y < image.height && oneBit; ++y) {
    oneBit = PackTwoLevelRow(image.data() + static_cast<std::size_t>(y) * image.width, image.width,
                             packed.data() + static_cast<std::size_t>(y) * stride);
  }
  if (!oneBit) {
    stride = static_cast<std::size_t>(image.width);
    return {};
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
  // Measured on 4-megapixel edge maps packed 1 bit a pixel: run-length matching alone (Z_RLE)
  // is twice as fast as zlib's fastest level with its default strategy, and its files are a
  // few per cent smaller; filters buy nothing on rows of two levels.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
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
  bool oneBit = false;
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

}  // namespace tarquel::exports
