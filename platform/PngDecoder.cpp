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
// Cost: no chunk may cost more than the bytes the file holds, and no stream more than its
// picture. The ancillary chunks that libpng would buffer whole by their declared length
// (tEXt, zTXt, iTXt, sPLT, pCAL, sCAL, eXIf, iCCP) are of no use here and are skipped unread
// (PNG_HANDLE_CHUNK_NEVER), as unknown ones already are: a length of 2^31 - 1 in a file of
// 150 bytes then costs nothing but the read that runs out. libpng inflates whatever follows
// the last row in the image data, to check it, in pieces of a kilobyte: a 33 MB stream of
// 32 GiB of excess took 82 s. So the read callback ends libpng's work as soon as it asks for
// bytes after the last row is complete, and the rest of the file (the current chunk, any
// further ones, up to IEND) is walked here without inflating: a cut there is "truncated PNG
// data" and a broken CRC of a critical chunk "corrupt PNG data: <type>: CRC error", as libpng
// would have said; damage libpng only warns of there (a bad checksum of the stream, excess
// data, a broken ancillary chunk) is ignored, as before.
//
// Conversions: palette and grey expand to RGB, tRNS becomes alpha, 1 to 4-bit grey scales up,
// 16-bit samples round to 8 bits (round(v / 257)), an opaque picture gets alpha 255, and
// Adam7 pictures are combined (in the sink's buffer for the whole picture, handed over after
// the last pass; a plain picture's rows go over 16 at a time). Gamma and colour profiles are not
// applied: samples come as stored.

#include <png.h>
#include <zlib.h>

#include <algorithm>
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
  bool interlaced = false;
  bool readingRows = false;       // set once the rows are being read
  bool stoppedAfterRows = false;  // the read callback ended libpng's work after the last row
  // The band of rows being read into the sink's buffer, still to be handed over: libpng's
  // work is ended inside the read of the last row, after that row is written.
  PictureRowSink* sink = nullptr;
  int32_t bandFirst = 0;
  int32_t bandCount = 0;
  const Deadline* deadline = nullptr;
  bool pastDeadline = false;  // stopped for time
  unsigned readsSinceLook = 0;
};

// The deadline is looked at every this many reads of the file, and on an interlaced picture's
// passes every this many pixels' rows.
constexpr unsigned kReadsPerLook = 16;
constexpr uint64_t kPixelsPerLook = 1u << 16;

// Ends libpng's work when the deadline has passed.
void StopIfPastDeadline(png_structp png, PngReading& reading) {
  if (reading.deadline->Passed()) {
    reading.pastDeadline = true;
    png_error(png, "past the deadline");
  }
}

// Plain pictures are handed over this many rows at a time.
constexpr uint32_t kPngRowsAtOnce = 16;

// The chunks libpng would buffer whole by their declared length, none of which changes a
// pixel as this adapter decodes: five bytes each, the name and a zero.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0eXIf\0iCCP";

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

// True once libpng has handed out the last row: the row number reaches the height after the
// last row of a plain picture, the pass number 7 after the last of an interlaced one.
bool AllRowsRead(png_structp png, const PngReading& reading) {
  return reading.interlaced ? png_get_current_pass_number(png) >= 7
                            : png_get_current_row_number(png) >= reading.height;
}

void ReadFromBytes(png_structp png, png_bytep destination, std::size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (reading->readingRows && AllRowsRead(png, *reading)) {
    // libpng wants the rest of the image data only to inflate and drop it.
    reading->stoppedAfterRows = true;
    png_error(png, "stopped after the last row");
  }
  if (++reading->readsSinceLook == kReadsPerLook) {
    reading->readsSinceLook = 0;
    StopIfPastDeadline(png, *reading);
  }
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
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof kSkippedChunks / 5));
  }
}

// Hands the band in work over to the sink.
void HandOverBand(PngReading& reading) {
  const int32_t first = reading.bandFirst;
  const int32_t count = reading.bandCount;
  reading.bandCount = 0;
  if (count > 0) {
    reading.sink->RowsDone(first, count);
  }
}

// True when every row went to reading.sink; false with the reason in reading otherwise. A
// sink's exception leaves through here with nothing to free (the caller owns libpng's
// structures).
bool ReadPng(const PngReadStruct& reader, PngReading& reading) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png)) != 0) {
    if (!reading.stoppedAfterRows) {
      return false;
    }
    HandOverBand(reading);
    return true;
  }
  png_read_info(png, info);
  reading.width = png_get_image_width(png, info);
  reading.height = png_get_image_height(png, info);
  reading.refusal = CheckDecodeSize(reading.width, reading.height, kMaxPngWidth);
  if (reading.refusal.empty() && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    // Adam7: seven passes over the rows.
    reading.refusal = CheckDecodeCost(reading.width, reading.height, 7, "interlaced passes");
  }
  if (!reading.refusal.empty()) {
    return false;
  }

  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  reading.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{reading.width} * sizeof(Argb)) {
    png_error(png, "rows do not convert to 4 bytes a pixel");
  }

  reading.sink->Begin(static_cast<int32_t>(reading.width), static_cast<int32_t>(reading.height));
  reading.readingRows = true;
  if (reading.interlaced) {
    // Each pass fills in more pixels of the same rows, so they are all handed over at the end.
    reading.bandFirst = 0;
    reading.bandCount = static_cast<int32_t>(reading.height);
    Argb* const rows = reading.sink->RowBuffer(0, reading.bandCount);
    const uint32_t rowsPerLook =
        static_cast<uint32_t>(std::max<uint64_t>(1, kPixelsPerLook / reading.width));
    for (int pass = 0; pass < passes; ++pass) {
      for (uint32_t y = 0; y < reading.height; ++y) {
        if (y % rowsPerLook == 0) {
          StopIfPastDeadline(png, reading);
        }
        png_read_row(png, reinterpret_cast<png_bytep>(rows + std::size_t{y} * reading.width),
                     nullptr);
      }
    }
    HandOverBand(reading);
    return true;
  }
  for (uint32_t first = 0; first < reading.height; first += kPngRowsAtOnce) {
    const uint32_t count = std::min(kPngRowsAtOnce, reading.height - first);
    reading.bandFirst = static_cast<int32_t>(first);
    reading.bandCount = static_cast<int32_t>(count);
    StopIfPastDeadline(png, reading);
    Argb* const rows = reading.sink->RowBuffer(reading.bandFirst, reading.bandCount);
    for (uint32_t y = 0; y < count; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(rows + std::size_t{y} * reading.width),
                   nullptr);
    }
    HandOverBand(reading);
  }
  return true;
}

uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool IsChunkNameLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk's name as libpng writes it into a message: a byte that is not a letter as [XX].
std::string ChunkNameOf(const uint8_t* type) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (int i = 0; i < 4; ++i) {
    if (IsChunkNameLetter(type[i])) {
      name += static_cast<char>(type[i]);
    } else {
      name += {'[', kHex[type[i] >> 4], kHex[type[i] & 0x0F], ']'};
    }
  }
  return name;
}

bool IsSkippedChunk(const uint8_t* type) {
  for (std::size_t at = 0; at < sizeof kSkippedChunks; at += 5) {
    if (std::memcmp(type, &kSkippedChunks[at], 4) == 0) {
      return true;
    }
  }
  return false;
}

// libpng refuses the skipped chunks before IHDR ("tEXt: missing IHDR") when it handles them
// itself; skipped unread, they must be refused here. Walks the chunks ahead of IHDR and gives
// that reason, or empty when libpng is left to judge the start of the file.
std::string SkippedChunkBeforeHeader(std::span<const uint8_t> bytes) {
  std::size_t at = 8;  // past the signature
  while (bytes.size() - at >= 8) {
    const uint32_t length = BigEndian32(&bytes[at]);
    const uint8_t* type = &bytes[at + 4];
    if (std::memcmp(type, "IHDR", 4) == 0 || length > PNG_UINT_31_MAX ||
        !std::all_of(type, type + 4, IsChunkNameLetter)) {
      return {};
    }
    if (IsSkippedChunk(type)) {
      return "corrupt PNG data: " + ChunkNameOf(type) + ": missing IHDR";
    }
    if (bytes.size() - at - 8 < std::size_t{length} + 4) {
      return {};
    }
    at += 12 + std::size_t{length};
  }
  return {};
}

// Walks the chunks from the signature to IEND without reading their data, and checks those
// that end after byte `from` (the chunk libpng was reading when it was stopped, and all that
// follow) as libpng's reading to the end would have: each chunk's length and name, a second
// IHDR, every chunk present whole, the CRC of the critical ones (an ancillary chunk with a
// bad CRC is only dropped). The reason to refuse the file for, or empty.
std::string CheckChunksAfter(std::span<const uint8_t> bytes, std::size_t from) {
  std::size_t at = 8;  // past the signature
  while (true) {
    if (bytes.size() - at < 8) {
      return "truncated PNG data";
    }
    const uint32_t length = BigEndian32(&bytes[at]);
    const uint8_t* type = &bytes[at + 4];
    const std::size_t end = at + 12 + std::size_t{length};
    const bool unread = end > from;
    if (unread) {
      if (length > PNG_UINT_31_MAX) {
        return "corrupt PNG data: PNG unsigned integer out of range";
      }
      if (!std::all_of(type, type + 4, IsChunkNameLetter)) {
        return "corrupt PNG data: " + ChunkNameOf(type) + ": invalid chunk type";
      }
      if (std::memcmp(type, "IHDR", 4) == 0) {
        return "corrupt PNG data: IHDR: out of place";
      }
    }
    if (bytes.size() - at - 8 < std::size_t{length} + 4) {
      return "truncated PNG data";
    }
    const bool critical = (type[0] & 0x20) == 0;
    if (unread && critical &&
        crc32(0L, type, static_cast<uInt>(length + 4)) != BigEndian32(&bytes[end - 4])) {
      return "corrupt PNG data: " + ChunkNameOf(type) + ": CRC error";
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      return {};
    }
    at = end;
  }
}

}  // namespace

std::string DecodePngRows(std::span<const uint8_t> bytes, PictureRowSink& sink, PngDecodeWork* work,
                          const DecodeOptions& options) {
  if (std::string early = SkippedChunkBeforeHeader(bytes); !early.empty()) {
    return early;
  }
  PngReading reading;
  reading.bytes = bytes;
  reading.sink = &sink;
  reading.deadline = &options.deadline;
  const PngReadStruct reader(reading);
  if (!reader.ok()) {
    return "cannot start the PNG decoder";
  }
  const bool read = ReadPng(reader, reading);
  if (work != nullptr) {
    work->bytesRead = reading.position;
  }
  if (!read) {
    if (reading.pastDeadline) {
      return options.deadline.Reason();
    }
    if (reading.ranOutOfBytes) {
      return "truncated PNG data";
    }
    if (!reading.refusal.empty()) {
      return std::move(reading.refusal);
    }
    return std::string("corrupt PNG data: ") + reading.message;
  }
  return CheckChunksAfter(bytes, reading.position);
}

}  // namespace tarquel
