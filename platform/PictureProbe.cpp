#include "platform/PictureProbe.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/Orientation.h"
#include "platform/PictureFile.h"

namespace tarquel {

namespace {

constexpr uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The bytes of a frame header up to and including its width: length (2), precision (1),
// height (2), width (2).
constexpr std::size_t kFrameHeadBytes = 7;

bool IsFrameMarker(int marker) {
  // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg's errors jump back here; its warnings and messages are dropped.
struct ProbeJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ProbeJpegError*>(info->err)->jump, 1);
}
void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}

// A source that holds the bytes given and suspends where they end, so that jpeg_read_header
// returns JPEG_SUSPENDED instead of reading on.
struct SuspendingSource {
  jpeg_source_mgr manager;
  std::size_t skipPending = 0;  // bytes libjpeg skipped past the end of what it was given
};

void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr) {
  return FALSE;
}
void SkipInputData(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<SuspendingSource*>(info->src);
  const auto wanted = static_cast<std::size_t>(std::max(count, 0L));
  const std::size_t here = std::min(wanted, source->manager.bytes_in_buffer);
  source->manager.next_input_byte += here;
  source->manager.bytes_in_buffer -= here;
  source->skipPending += wanted - here;
}
void TermSource(j_decompress_ptr) {}

// Plain data only in the frame setjmp returns to. False when libjpeg refused the bytes.
bool RunJpegHeader(jpeg_decompress_struct& info, ProbeJpegError& error, SuspendingSource& source,
                   int& result) {
  if (setjmp(error.jump) != 0) {
    return false;
  }
  jpeg_create_decompress(&info);
  info.src = &source.manager;
  result = jpeg_read_header(&info, TRUE);
  return true;
}

PictureHeader ReadJpegHeader(std::span<const uint8_t> start) {
  PictureHeader header;
  header.kind = PictureKind::kJpeg;
  jpeg_decompress_struct info{};
  ProbeJpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.emit_message = JpegEmitMessage;
  error.manager.output_message = JpegOutputMessage;
  SuspendingSource source{};
  source.manager.init_source = InitSource;
  source.manager.fill_input_buffer = FillInputBuffer;
  source.manager.skip_input_data = SkipInputData;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = TermSource;
  source.manager.next_input_byte = start.data();
  source.manager.bytes_in_buffer = start.size();
  int result = JPEG_SUSPENDED;
  const bool read = RunJpegHeader(info, error, source, result);
  // libjpeg fills a frame header's fields as it reads them, so they are whole only once the
  // segment was read to its end: then num_components is set too.
  const bool frameRead = info.image_width > 0 && info.image_height > 0 && info.num_components > 0;
  if (read && result == JPEG_SUSPENDED && IsFrameMarker(info.unread_marker)) {
    // Suspended inside the frame header: the reader stands at the segment's start, and the
    // size is declared once the segment's first bytes are in.
    if (source.skipPending == 0 && source.manager.bytes_in_buffer >= kFrameHeadBytes) {
      const JOCTET* segment = source.manager.next_input_byte;
      header.height = static_cast<uint32_t>(segment[3] << 8 | segment[4]);
      header.width = static_cast<uint32_t>(segment[5] << 8 | segment[6]);
    } else {
      header.needsMore = true;
    }
  } else if (frameRead) {
    // Read whole, or refused or suspended after its frame header (a 12-bit picture, a cut
    // table): the declared size stands.
    header.width = info.image_width;
    header.height = info.image_height;
  } else {
    header.needsMore = read && result == JPEG_SUSPENDED;
  }
  if (header.width > 0 && header.height > 0) {
    header.coefficientBytes = uint64_t{header.width} * header.height * 8;
    if (read && result == JPEG_HEADER_OK) {
      // At the first scan: libjpeg has laid out the components' blocks, and keeps them all
      // only when the picture comes in several scans.
      const bool severalScans =
          info.progressive_mode != 0 || info.comps_in_scan < info.num_components;
      uint64_t blocks = 0;
      for (int i = 0; i < info.num_components; ++i) {
        blocks += uint64_t{info.comp_info[i].width_in_blocks} * info.comp_info[i].height_in_blocks;
      }
      header.coefficientBytes = severalScans ? blocks * DCTSIZE2 * sizeof(JCOEF) : 0;
    }
  }
  jpeg_destroy_decompress(&info);
  return header;
}

void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// The signature and a whole IHDR chunk, which must come first: length, type, 13 bytes, CRC.
constexpr std::size_t kPngHeadBytes = sizeof kPngMagic + 8 + 13 + 4;

// Plain data only in the frame setjmp returns to. False when libpng refused the bytes.
bool RunPngHeader(png_structp png, png_infop info, std::span<const uint8_t> start) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  // Only as far as IHDR: nothing after it is read, so no row is ever decoded here.
  const std::size_t count = std::min(start.size(), kPngHeadBytes);
  png_process_data(png, info, const_cast<png_bytep>(start.data()), count);
  return true;
}

PictureHeader ReadPngHeader(std::span<const uint8_t> start) {
  PictureHeader header;
  header.kind = PictureKind::kPng;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) {
    return header;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return header;
  }
  // No callbacks: the header is all that is read; IHDR is taken in as soon as it is whole.
  png_set_progressive_read_fn(png, nullptr, nullptr, nullptr, nullptr);
  const bool read = RunPngHeader(png, info, start);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > 0 && height > 0) {
    header.width = width;
    header.height = height;
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  } else {
    header.needsMore = read && start.size() < kPngHeadBytes;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return header;
}

}  // namespace

std::optional<uint64_t> PictureHeader::DeclaredPixels() const {
  if (width == 0 && height == 0) {
    return std::nullopt;
  }
  return uint64_t{width} * height;
}

PictureHeader ReadPictureHeader(std::span<const uint8_t> start) {
  PictureHeader read;
  switch (PictureKindOf(start)) {
    case PictureKind::kJpeg:
      read = ReadJpegHeader(start);
      read.orientation = PictureOrientation(start, &read.orientationKnown);
      return read;
    case PictureKind::kPng:
      read = ReadPngHeader(start);
      read.orientation = PictureOrientation(start, &read.orientationKnown);
      return read;
    case PictureKind::kNone:
      break;
  }
  PictureHeader header;
  // Too short to tell: a longer start may still be a picture.
  header.needsMore = start.size() < sizeof kPngMagic;
  return header;
}

PictureHeader ProbePictureFile(const PictureFile& file, std::vector<uint8_t>& start) {
  const uint64_t size = file.size();
  std::size_t want = std::size_t{64} << 10;
  PictureHeader header;
  start.clear();
  for (;;) {
    const std::size_t target =
        static_cast<std::size_t>(std::min<uint64_t>(std::min(want, kMaxProbeBytes), size));
    const std::size_t have = start.size();
    start.resize(target);
    std::string reason;
    const std::ptrdiff_t got =
        file.ReadAt(std::span<uint8_t>(start.data() + have, target - have), have, reason);
    start.resize(have + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
    header = ReadPictureHeader(start);
    const bool atEnd = got < 0 || start.size() < target || start.size() >= size;
    if (!header.needsMore || atEnd || target >= kMaxProbeBytes) {
      header.needsMore = header.needsMore && !atEnd && target < kMaxProbeBytes;
      return header;
    }
    want *= 2;
  }
}

bool EndsWithEndMarker(PictureKind kind, std::span<const uint8_t> tail) {
  std::size_t end = tail.size();
  switch (kind) {
    case PictureKind::kJpeg:
      // Padding is 00 or FF; the marker's own FF is the one before D9.
      while (end > 0 && (tail[end - 1] == 0x00 || tail[end - 1] == 0xFF)) {
        --end;
      }
      return end >= 2 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
    case PictureKind::kPng:
      while (end > 0 && tail[end - 1] == 0x00) {
        --end;
      }
      return end >= sizeof kPngEnd &&
             std::memcmp(&tail[end - sizeof kPngEnd], kPngEnd, sizeof kPngEnd) == 0;
    case PictureKind::kNone:
      break;
  }
  return true;
}

std::optional<uint64_t> DeclaredPixelsOf(std::span<const uint8_t> start) {
  return ReadPictureHeader(start).DeclaredPixels();
}

std::optional<uint64_t> ProbeDeclaredPixels(const std::filesystem::path& path) {
  const PictureFile file = PictureFile::Open(path);
  if (!file.ok()) {
    return std::nullopt;
  }
  std::vector<uint8_t> start;
  return ProbePictureFile(file, start).DeclaredPixels();
}

}  // namespace tarquel
