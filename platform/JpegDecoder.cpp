// The JPEG adapter: libjpeg-turbo through libjpeg's own interface, with the library's error
// jumps contained in one object (LibjpegReader) and every call that can jump made from two
// small functions that hold nothing with a destructor. The settings are libjpeg's defaults,
// which are what TurboJPEG used here before: the accurate integer DCT (JDCT_ISLOW) and fancy
// upsampling, into B, G, R, A bytes (JCS_EXT_BGRA). libjpeg's own interface takes every
// sampling layout libjpeg decodes (luma 1 x 4, Cb sampled unlike Cr, ...), which TurboJPEG's
// header call refuses, and it tells an error from a warning for certain: TurboJPEG reported
// an error that followed a warning as one more warning, so such a picture was accepted with
// the rows it never wrote.
//
// Before libjpeg runs, the markers are walked for frames that are valid but that this build
// of libjpeg cannot decode, so that the reason says the file is fine and the tool is not:
// "unsupported JPEG: 12-bit samples", "... lossless coding", "... hierarchical coding",
// "... height set by a DNL marker", "... wider or taller than 65500 pixels", "... no colour
// components", "... 2 or more than 4 colour components", and, from libjpeg itself,
// "... fractional sampling factors" (luma 3 x 1 with chroma 2 x 1, say).
//
// Policy for warnings (damage libjpeg works around and decodes on):
// - A picture whose data ends early is refused as "truncated JPEG data": the first warning
//   was of a premature end ("Premature end of JPEG file", "Corrupt JPEG data: premature end
//   of data segment"), or, after any warning, the data runs out before the end-of-image
//   marker (a walk of the markers). Only the first warning is weighed, as before, because a
//   premature end after other damage (a repeated refinement scan running out of bits) is
//   damage, not a cut.
// - Every other warning (extraneous bytes before a marker, a bad Huffman code, an odd
//   progression) accepts the picture as libjpeg decoded it.
// Errors refuse the picture as "corrupt JPEG data: <libjpeg's message>", or as truncated when
// the data ends before its end-of-image marker, which is what made libjpeg stumble then.
// A picture of more than 500 scans is an error ("Progressive JPEG image has more than 500
// scans", checked by a progress monitor as TurboJPEG's TJFLAG_LIMITSCANS did): each scan
// redoes the work of the whole picture, so a small file could otherwise keep us for hours.
//
// CMYK and YCCK pictures are decoded as CMYK into the picture's own buffer (4 bytes a pixel,
// like ARGB) and converted in place. Their samples are taken as Adobe applications and cameras
// write them, inverted (255 means no ink), so with c, m, y, k as stored:
//   R = round(c * k / 255), G = round(m * k / 255), B = round(y * k / 255).
// No colour profile is applied, and the orientation tag is not: pixels come as stored.

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes (JWRN_JPEG_EOF, ...).
#include <jerror.h>

#include "platform/PictureCodecs.h"

namespace tarquel {

namespace {

// JCS_EXT_BGRA puts B, G, R, A in memory, which is 0xAARRGGBB only when read little-endian.
static_assert(std::endian::native == std::endian::little, "pixels are written as B, G, R, A");

bool IsStandaloneMarker(uint8_t code) {
  // 0x00 is a stuffed data byte, 0x01 TEM, 0xD0 to 0xD7 restart markers, 0xD8 SOI.
  return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8);
}

// How a walk of the markers ended.
enum class WalkEnd {
  kEndOfImage,  // an end-of-image marker (0xFF 0xD9)
  kRanOut,      // the data ran out before one
  kBadLength,   // a segment length below 2: that damage is libjpeg's to report
  kStopped,     // the visitor asked to stop
};

// Walks the markers as libjpeg reads them: segments are skipped by their length, everything
// else (entropy-coded data, stray bytes) is searched for the next 0xFF. visit(code, body) sees
// every segment whose whole body is present, and returns false to stop the walk.
template <typename Visit>
WalkEnd WalkMarkers(std::span<const uint8_t> bytes, Visit visit) {
  std::size_t position = 2;  // past the start-of-image marker
  while (true) {
    while (position < bytes.size() && bytes[position] != 0xFF) {
      ++position;
    }
    while (position < bytes.size() && bytes[position] == 0xFF) {
      ++position;  // a marker may be preceded by any number of fill bytes
    }
    if (position >= bytes.size()) {
      return WalkEnd::kRanOut;
    }
    const uint8_t code = bytes[position++];
    if (code == 0xD9) {
      return WalkEnd::kEndOfImage;
    }
    if (IsStandaloneMarker(code)) {
      continue;
    }
    if (bytes.size() - position < 2) {
      return WalkEnd::kRanOut;
    }
    const std::size_t length = std::size_t{bytes[position]} << 8 | bytes[position + 1];
    if (length < 2) {
      return WalkEnd::kBadLength;
    }
    if (bytes.size() - position < length) {
      return WalkEnd::kRanOut;
    }
    if (!visit(code, bytes.subspan(position + 2, length - 2))) {
      return WalkEnd::kStopped;
    }
    position += length;
  }
}

// True when the data runs out before an end-of-image marker is found. A bogus segment length
// stops the walk without a verdict of truncation.
bool EndsBeforeEndOfImage(std::span<const uint8_t> bytes) {
  return WalkMarkers(bytes, [](uint8_t, std::span<const uint8_t>) { return true; }) ==
         WalkEnd::kRanOut;
}

bool IsFrameMarker(uint8_t code) {
  // SOF0 to SOF15, less DHT (0xC4), JPG (0xC8) and DAC (0xCC), which share the range.
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

constexpr uint32_t kLibjpegMaxDimension = 65500;

// The reason a frame that is valid cannot be decoded by this build of libjpeg (8-bit samples,
// no lossless or hierarchical processes, no DNL), or empty when libjpeg may try. Only the
// first frame header counts, as for libjpeg; one whose length is wrong is left to libjpeg to
// refuse as corrupt.
std::string_view UnsupportedFrame(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> frame;
  uint8_t frameCode = 0;
  WalkMarkers(bytes, [&](uint8_t code, std::span<const uint8_t> body) {
    if (IsFrameMarker(code)) {
      frameCode = code;
      frame = body;
      return false;
    }
    return code != 0xDA;  // a scan before any frame header: libjpeg's to refuse
  });
  // A frame header whose length does not fit its component count is damage, not a layout.
  if (frameCode == 0 || frame.size() < 6 || frame.size() != 6 + std::size_t{3} * frame[5]) {
    return {};
  }
  const int process = frameCode & 0x03;  // 3: lossless, in every family of frame markers
  const bool hierarchical = (frameCode & 0x04) != 0;
  const uint8_t precision = frame[0];
  const uint32_t height = uint32_t{frame[1]} << 8 | frame[2];
  const uint32_t width = uint32_t{frame[3]} << 8 | frame[4];
  const uint32_t components = frame[5];
  if (process == 3) {
    return "unsupported JPEG: lossless coding";
  }
  if (hierarchical) {
    return "unsupported JPEG: hierarchical coding";
  }
  if (precision == 12) {
    return "unsupported JPEG: 12-bit samples";
  }
  if (components == 0) {
    return "unsupported JPEG: no colour components";
  }
  if (components == 2 || components > 4) {
    return "unsupported JPEG: 2 or more than 4 colour components";
  }
  if (width > kLibjpegMaxDimension || height > kLibjpegMaxDimension) {
    return "unsupported JPEG: wider or taller than 65500 pixels";
  }
  if (height == 0) {
    bool numberOfLines = false;
    WalkMarkers(bytes, [&](uint8_t code, std::span<const uint8_t>) {
      numberOfLines = code == 0xDC;
      return !numberOfLines;
    });
    if (numberOfLines) {
      return "unsupported JPEG: height set by a DNL marker";
    }
  }
  return {};
}

Picture RefuseForError(std::span<const uint8_t> bytes, const std::string& message) {
  if (EndsBeforeEndOfImage(bytes)) {
    return Picture::Failed("truncated JPEG data");
  }
  return Picture::Failed("corrupt JPEG data: " + message);
}

// Asks for transparent huge pages on the whole 2 MiB pages inside the pixel buffer, which the
// decoder is about to write from end to end: a photo's tens of megabytes then fault in a few
// dozen times instead of thousands, and free again as fast. Only advice; the kernel may
// decline it.
void AdviseHugePages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

uint32_t ScaleByKey(uint32_t sample, uint32_t key) {
  // sample * key / 255 is never exactly halfway between two integers, since 255 is odd.
  return (sample * key + 127) / 255;
}

void ConvertInvertedCmykToArgb(Argb* pixels, std::size_t count) {
  auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
  for (std::size_t i = 0; i < count; ++i, bytes += 4) {
    const uint32_t key = bytes[3];
    pixels[i] = MakeArgb(0xFF, ScaleByKey(bytes[0], key), ScaleByKey(bytes[1], key),
                         ScaleByKey(bytes[2], key));
  }
}

// ---- libjpeg and its error jumps.

constexpr int kMostScans = 500;
constexpr const char* kTooManyScans = "Progressive JPEG image has more than 500 scans";

// Everything libjpeg's callbacks and the jump share. The error manager comes first, so the
// pointer libjpeg hands the callbacks (cinfo->err) is the pointer to the whole.
struct LibjpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  int errorCode = 0;  // libjpeg's message code of the error that ended the decoding
  bool warned = false;
  bool prematureEnd = false;
};

[[noreturn]] void OnLibjpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<LibjpegErrors*>(info->err);
  errors->errorCode = info->err->msg_code;
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void OnLibjpegMessage(j_common_ptr info, int level) {
  if (level >= 0) {
    return;  // trace messages
  }
  // Only the first warning is weighed (see the policy above).
  auto* errors = reinterpret_cast<LibjpegErrors*>(info->err);
  if (!errors->warned) {
    const int code = info->err->msg_code;
    errors->prematureEnd = code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER;
  }
  errors->warned = true;
  ++info->err->num_warnings;
}

void OnLibjpegProgress(j_common_ptr info) {
  if (info->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
    auto* errors = reinterpret_cast<LibjpegErrors*>(info->err);
    errors->errorCode = 0;
    std::snprintf(errors->message, sizeof errors->message, "%s", kTooManyScans);
    std::longjmp(errors->jump, 1);
  }
}

// Owns libjpeg's decompressor and the error state its jumps need. Every libjpeg call that can
// fail runs in ReadLibjpegHeader or ReadLibjpegPixels, which set the jump target and hold no
// object with a destructor; this object outlives both.
class LibjpegReader {
 public:
  LibjpegReader() {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnLibjpegError;
    errors.manager.emit_message = OnLibjpegMessage;
    progress.progress_monitor = OnLibjpegProgress;
  }
  LibjpegReader(const LibjpegReader&) = delete;
  LibjpegReader& operator=(const LibjpegReader&) = delete;
  // Safe on a structure that jpeg_create_decompress never finished: it frees only what the
  // memory manager holds.
  ~LibjpegReader() { jpeg_destroy_decompress(&info); }

  LibjpegErrors errors;
  jpeg_progress_mgr progress{};
  jpeg_decompress_struct info{};
};

// What reading the headers found.
enum class Header {
  kImage,       // a frame: the size and colour space are known
  kTablesOnly,  // tables without a frame, or the data ended first
  kFailed,      // an error; its message is in reader.errors
};

// Reads the headers up to the first scan and chooses the output. Holds nothing with a
// destructor, since an error jumps out of it.
Header ReadLibjpegHeader(LibjpegReader& reader, std::span<const uint8_t> bytes) {
  j_decompress_ptr info = &reader.info;
  if (setjmp(reader.errors.jump) != 0) {
    return Header::kFailed;
  }
  jpeg_create_decompress(info);
  info->progress = &reader.progress;
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Not requiring an image: a stream of tables, or data cut before its frame header (libjpeg
  // then meets the end marker it makes up), is reported rather than raised as an error.
  if (jpeg_read_header(info, FALSE) != JPEG_HEADER_OK) {
    return Header::kTablesOnly;
  }
  const bool inks = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
  info->dct_method = JDCT_ISLOW;
  info->do_fancy_upsampling = TRUE;
  return Header::kImage;
}

// Decodes every row into pixels, width 4-byte pixels a row, then reads on to the end of the
// image, so that damage and scans after the last row are seen too.
bool ReadLibjpegPixels(LibjpegReader& reader, uint8_t* pixels) {
  j_decompress_ptr info = &reader.info;
  if (setjmp(reader.errors.jump) != 0) {
    return false;
  }
  jpeg_start_decompress(info);
  const std::size_t pitch = std::size_t{info->output_width} * sizeof(Argb);
  while (info->output_scanline < info->output_height) {
    constexpr JDIMENSION kRowsAtOnce = 16;
    JSAMPROW rows[kRowsAtOnce];
    const JDIMENSION count = std::min(kRowsAtOnce, info->output_height - info->output_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = pixels + (info->output_scanline + i) * pitch;
    }
    jpeg_read_scanlines(info, rows, count);
  }
  jpeg_finish_decompress(info);
  return true;
}

Picture RefuseForLibjpegError(std::span<const uint8_t> bytes, const LibjpegErrors& errors) {
  if (errors.errorCode == JERR_FRACT_SAMPLE_NOTIMPL) {
    return Picture::Failed("unsupported JPEG: fractional sampling factors");
  }
  return RefuseForError(bytes, errors.message);
}

}  // namespace

Picture DecodeJpegBytes(std::span<const uint8_t> bytes) {
  if (const std::string_view unsupported = UnsupportedFrame(bytes); !unsupported.empty()) {
    return Picture::Failed(std::string(unsupported));
  }
  LibjpegReader reader;
  switch (ReadLibjpegHeader(reader, bytes)) {
    case Header::kFailed:
      return RefuseForLibjpegError(bytes, reader.errors);
    case Header::kTablesOnly:
      return RefuseForError(bytes, "no image in the data stream");
    case Header::kImage:
      break;
  }
  const JDIMENSION width = reader.info.image_width;
  const JDIMENSION height = reader.info.image_height;
  if (std::string tooLarge = CheckDecodeSize(width, height); !tooLarge.empty()) {
    return Picture::Failed(std::move(tooLarge));
  }
  const std::size_t count = std::size_t{width} * height;
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  AdviseHugePages(pixels.get(), count * sizeof(Argb));
  if (!ReadLibjpegPixels(reader, reinterpret_cast<uint8_t*>(pixels.get()))) {
    return RefuseForLibjpegError(bytes, reader.errors);
  }
  if (reader.info.output_width != width || reader.info.output_height != height) {
    return Picture::Failed("corrupt JPEG data: the output size is not the frame's");
  }
  if (reader.errors.warned && (reader.errors.prematureEnd || EndsBeforeEndOfImage(bytes))) {
    return Picture::Failed("truncated JPEG data");
  }
  if (reader.info.out_color_space == JCS_CMYK) {
    ConvertInvertedCmykToArgb(pixels.get(), count);
  }
  return Picture::FromPixels(static_cast<int32_t>(width), static_cast<int32_t>(height),
                             std::move(pixels));
}

}  // namespace tarquel
