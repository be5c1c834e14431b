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
// scans", counted by a walk of the markers before libjpeg runs and held by a progress monitor
// as TurboJPEG's TJFLAG_LIMITSCANS did): each scan redoes the work of the whole picture, so a
// small file could otherwise keep us for hours. The scans times the pixels are held to
// kMaxDecodeCost the same two ways ("too costly to decode: W × H pixels × N scans").
//
// CMYK and YCCK pictures are decoded as CMYK into the sink's buffer (4 bytes a pixel, like
// ARGB) and converted there, each band before it is handed over. Their samples are taken as Adobe
// applications and cameras write them, inverted (255 means no ink), so with c, m, y, k as stored:
//   R = round(c * k / 255), G = round(m * k / 255), B = round(y * k / 255).
// No colour profile is applied, and the orientation tag is not: pixels come as stored.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes (JWRN_JPEG_EOF, ...).
#include <jerror.h>

#include "platform/PictureCodecs.h"
#include "platform/TestSeams.h"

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
    if (position < bytes.size() && bytes[position] != 0xFF) {
      const void* found = std::memchr(bytes.data() + position, 0xFF, bytes.size() - position);
      position = found == nullptr
                     ? bytes.size()
                     : static_cast<std::size_t>(static_cast<const uint8_t*>(found) - bytes.data());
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

// The scans (start-of-scan markers) before the end of the image, as libjpeg will meet them.
uint64_t CountScans(std::span<const uint8_t> bytes) {
  uint64_t scans = 0;
  WalkMarkers(bytes, [&scans](uint8_t code, std::span<const uint8_t>) {
    scans += code == 0xDA ? 1 : 0;
    return true;
  });
  return scans;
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

std::string RefuseForError(std::span<const uint8_t> bytes, const std::string& message) {
  if (EndsBeforeEndOfImage(bytes)) {
    return "truncated JPEG data";
  }
  return "corrupt JPEG data: " + message;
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

// The seam of platform/TestSeams.h.
#if TARQUEL_TEST_SEAMS
bool crashSeamArmed = false;

bool HasComment(std::span<const uint8_t> bytes, std::string_view text) {
  bool marked = false;
  WalkMarkers(bytes, [&](uint8_t code, std::span<const uint8_t> body) {
    marked = code == 0xFE && body.size() == text.size() &&
             std::memcmp(body.data(), text.data(), body.size()) == 0;
    return !marked && code != 0xDA;
  });
  return marked;
}

// The reason a seam refuses the picture for, or empty.
std::string ActOnTestSeam(std::span<const uint8_t> bytes) {
  if (!crashSeamArmed) {
    return {};
  }
  if (HasComment(bytes, kDecoderCrashComment)) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (HasComment(bytes, kDecoderOpenComment)) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return std::string("test seam: open: ") + std::strerror(errno);
    }
    ::close(fd);
    return std::string("test seam: open: a file was opened");
  }
  if (HasComment(bytes, kDecoderSocketComment)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      ::close(fd);
    }
    return std::string(fd >= 0 ? "test seam: a socket was opened" : "test seam: socket refused");
  }
  if (HasComment(bytes, kDecoderExecComment)) {
    char program[] = "/bin/true";
    char* const argv[] = {program, nullptr};
    char* const envp[] = {nullptr};
    ::execve(program, argv, envp);
    return std::string("test seam: exec refused");
  }
  return {};
}
#else
std::string ActOnTestSeam(std::span<const uint8_t>) {
  return {};
}
#endif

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
  const Deadline* deadline = nullptr;
  bool pastDeadline = false;  // the progress monitor stopped the decoding for time
  uint64_t costlyScans = 0;   // the progress monitor stopped it at this scan for its cost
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
  if (!info->is_decompressor) {
    return;
  }
  auto* errors = reinterpret_cast<LibjpegErrors*>(info->err);
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  const int scan = decompress->input_scan_number;
  if (scan > kMostScans) {
    errors->errorCode = 0;
    std::snprintf(errors->message, sizeof errors->message, "%s", kTooManyScans);
    std::longjmp(errors->jump, 1);
  }
  // The walk of the markers counted the scans before decoding; this holds the bound should a
  // scan have escaped it.
  const uint64_t pixels = uint64_t{decompress->image_width} * decompress->image_height;
  if (scan > 0 && pixels > kMaxDecodeCost / static_cast<uint64_t>(scan)) {
    errors->costlyScans = static_cast<uint64_t>(scan);
    std::longjmp(errors->jump, 1);
  }
  if (errors->deadline != nullptr && errors->deadline->Passed()) {
    errors->pastDeadline = true;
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

// How reading the pixels ended.
enum class Pixels {
  kRead,          // every row handed to the sink, and the data read to the end of the image
  kFailed,        // an error; its message is in reader.errors
  kOtherSize,     // libjpeg would put out another size than the frame's
  kPastDeadline,  // the deadline passed between two bands
};

// Decodes the rows 16 at a time into the sink's buffers, width 4-byte pixels a row, converts
// CMYK rows there and hands them over, then reads on to the end of the image, so that damage
// and scans after the last row are seen too. Holds nothing with a destructor, since an error
// jumps out of it; a sink's exception leaves it the same way, with nothing to free here.
Pixels ReadLibjpegPixels(LibjpegReader& reader, PictureRowSink& sink) {
  j_decompress_ptr info = &reader.info;
  if (setjmp(reader.errors.jump) != 0) {
    return Pixels::kFailed;
  }
  jpeg_start_decompress(info);
  if (info->output_width != info->image_width || info->output_height != info->image_height) {
    return Pixels::kOtherSize;
  }
  const bool inks = info->out_color_space == JCS_CMYK;
  const std::size_t pitch = std::size_t{info->output_width} * sizeof(Argb);
  while (info->output_scanline < info->output_height) {
    if (reader.errors.deadline != nullptr && reader.errors.deadline->Passed()) {
      return Pixels::kPastDeadline;
    }
    constexpr JDIMENSION kRowsAtOnce = 16;
    const JDIMENSION first = info->output_scanline;
    const JDIMENSION count = std::min(kRowsAtOnce, info->output_height - first);
    Argb* const band = sink.RowBuffer(static_cast<int32_t>(first), static_cast<int32_t>(count));
    // libjpeg may put out fewer rows than asked at a time (one row group).
    while (info->output_scanline < first + count) {
      const JDIMENSION done = info->output_scanline - first;
      JSAMPROW rows[kRowsAtOnce];
      for (JDIMENSION i = 0; i < count - done; ++i) {
        rows[i] = reinterpret_cast<uint8_t*>(band) + (done + i) * pitch;
      }
      jpeg_read_scanlines(info, rows, count - done);
    }
    if (inks) {
      ConvertInvertedCmykToArgb(band, std::size_t{count} * info->output_width);
    }
    sink.RowsDone(static_cast<int32_t>(first), static_cast<int32_t>(count));
  }
  jpeg_finish_decompress(info);
  return Pixels::kRead;
}

std::string RefuseForLibjpegError(std::span<const uint8_t> bytes, const LibjpegErrors& errors,
                                  const jpeg_decompress_struct& info) {
  if (errors.pastDeadline) {
    return errors.deadline->Reason();
  }
  if (errors.costlyScans != 0) {
    return CheckDecodeCost(info.image_width, info.image_height, errors.costlyScans, "scans");
  }
  if (errors.errorCode == JERR_FRACT_SAMPLE_NOTIMPL) {
    return "unsupported JPEG: fractional sampling factors";
  }
  return RefuseForError(bytes, errors.message);
}

}  // namespace

std::string DecodeJpegRows(std::span<const uint8_t> bytes, PictureRowSink& sink,
                           const DecodeOptions& options) {
  if (const std::string_view unsupported = UnsupportedFrame(bytes); !unsupported.empty()) {
    return std::string(unsupported);
  }
  LibjpegReader reader;
  reader.errors.deadline = &options.deadline;
  switch (ReadLibjpegHeader(reader, bytes)) {
    case Header::kFailed:
      return RefuseForLibjpegError(bytes, reader.errors, reader.info);
    case Header::kTablesOnly:
      return RefuseForError(bytes, "no image in the data stream");
    case Header::kImage:
      break;
  }
  const JDIMENSION width = reader.info.image_width;
  const JDIMENSION height = reader.info.image_height;
  if (std::string tooLarge = CheckDecodeSize(width, height); !tooLarge.empty()) {
    return tooLarge;
  }
  // Each scan is a pass over the picture's coefficients: their number, times the pixels, is
  // what the file costs to decode, known from its markers before a single one is decoded.
  const uint64_t scans = CountScans(bytes);
  if (scans > static_cast<uint64_t>(kMostScans)) {
    return std::string("corrupt JPEG data: ") + kTooManyScans;
  }
  if (std::string tooCostly = CheckDecodeCost(width, height, scans, "scans"); !tooCostly.empty()) {
    return tooCostly;
  }
  if (options.deadline.Passed()) {
    return options.deadline.Reason();
  }
  if (std::string seam = ActOnTestSeam(bytes); !seam.empty()) {
    return seam;
  }
  sink.Begin(static_cast<int32_t>(width), static_cast<int32_t>(height));
  switch (ReadLibjpegPixels(reader, sink)) {
    case Pixels::kFailed:
      return RefuseForLibjpegError(bytes, reader.errors, reader.info);
    case Pixels::kPastDeadline:
      return options.deadline.Reason();
    case Pixels::kOtherSize:
      return "corrupt JPEG data: the output size is not the frame's";
    case Pixels::kRead:
      break;
  }
  if (reader.errors.warned && (reader.errors.prematureEnd || EndsBeforeEndOfImage(bytes))) {
    return "truncated JPEG data";
  }
  return {};
}

bool TestSeamsCompiled() {
  return TARQUEL_TEST_SEAMS != 0;
}

void ArmDecoderCrashSeam() {
#if TARQUEL_TEST_SEAMS
  crashSeamArmed = true;
#endif
}

}  // namespace tarquel
