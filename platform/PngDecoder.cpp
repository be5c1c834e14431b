// The PNG adapter: libpng's sequential reader over bytes in memory.
//
// libpng reports errors by a long jump. Every libpng call that can fail runs inside ReadPng,
// which sets the jump target and holds no object with a destructor; all the state the jump
// must leave intact lives in a PngReading owned by the caller, together with the RAII owner of
// libpng's structures. The error callback copies libpng's message into that state.
//
// Policy: libpng's errors refuse the picture ("corrupt PNG data: <libpng's message>", for
// example a broken CRC of a critical chunk); running out of bytes anywhere before the IEND
// chunk refuses it as "truncated PNG data". libpng's warnings (an ancillary chunk with a bad
// CRC, which libpng drops; a questionable colour profile) are ignored and accept the picture.
//
// Conversions: palette and grey expand to RGB, tRNS becomes alpha, 1 to 4-bit grey scales up,
// 16-bit samples round to 8 bits (round(v / 257)), an opaque picture gets alpha 255, and
// Adam7 pictures are combined. Gamma and colour profiles are not applied: samples come as
// stored.

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/PictureCodecs.h"

namespace tarquel {

namespace {

// png_set_bgr with the filler after gives B, G, R, A in memory: 0xAARRGGBB read little-endian.
static_assert(std::endian::native == std::endian::little, "pixels are written as B, G, R, A");

// libpng keeps two rows of up to 8 bytes a pixel; a million pixels a row (libpng's own
// default limit) bounds them to 16 MB whatever shape an allowed picture has.
constexpr uint32_t kMaxPngWidth = 1'000'000;

// The state the callbacks and ReadPng share; it outlives every jump.
struct PngReading {
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
  bool ranOutOfBytes = false;
  char message[200] = {};
  std::string refusal;  // set when the header is refused without an error of libpng's
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<Argb[]> pixels;
};

class PngReadStruct {
 public:
  explicit PngReadStruct(PngReading& reading);
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;
  ~PngReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
  std::snprintf(reading->message, sizeof reading->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromBytes(png_structp png, png_bytep destination, std::size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (reading->bytes.size() - reading->position < count) {
    reading->ranOutOfBytes = true;
    png_error(png, "truncated");
  }
  std::memcpy(destination, reading->bytes.data() + reading->position, count);
  reading->position += count;
}

PngReadStruct::PngReadStruct(PngReading& reading)
    : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, OnPngError, OnPngWarning)) {
  if (png_ != nullptr) {
    info_ = png_create_info_struct(png_);
    png_set_read_fn(png_, &reading, ReadFromBytes);
    // The picture's own size rules below decide, with their own message.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  }
}

// True when reading.pixels holds the picture; false with the reason in reading otherwise.
bool ReadPng(const PngReadStruct& reader, PngReading& reading) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  png_read_info(png, info);
  reading.width = png_get_image_width(png, info);
  reading.height = png_get_image_height(png, info);
  reading.refusal = CheckDecodeSize(reading.width, reading.height, kMaxPngWidth);
  if (!reading.refusal.empty()) {
    return false;
  }

  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{reading.width} * sizeof(Argb)) {
    png_error(png, "rows do not convert to 4 bytes a pixel");
  }

  reading.pixels =
      std::make_unique_for_overwrite<Argb[]>(std::size_t{reading.width} * reading.height);
  // Each pass of an interlaced picture fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < reading.height; ++y) {
      png_read_row(
          png, reinterpret_cast<png_bytep>(reading.pixels.get() + std::size_t{y} * reading.width),
          nullptr);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Picture DecodePngBytes(std::span<const uint8_t> bytes) {
  PngReading reading;
  reading.bytes = bytes;
  const PngReadStruct reader(reading);
  if (!reader.ok()) {
    return Picture::Failed("cannot start the PNG decoder");
  }
  if (!ReadPng(reader, reading)) {
    if (reading.ranOutOfBytes) {
      return Picture::Failed("truncated PNG data");
    }
    if (!reading.refusal.empty()) {
      return Picture::Failed(std::move(reading.refusal));
    }
    return Picture::Failed(std::string("corrupt PNG data: ") + reading.message);
  }
  return Picture::FromPixels(static_cast<int32_t>(reading.width),
                             static_cast<int32_t>(reading.height), std::move(reading.pixels));
}

}  // namespace tarquel
