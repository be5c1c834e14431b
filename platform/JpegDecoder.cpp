// The JPEG adapter: libjpeg-turbo through its TurboJPEG interface, whose handle keeps
// libjpeg's error jumps inside the library; this file only reads the status of each call.
//
// Policy for warnings (damage libjpeg works around and decodes on):
// - A picture whose data ends early is refused as "truncated JPEG data": libjpeg warned of a
//   premature end ("Premature end of JPEG file", "Corrupt JPEG data: premature end of data
//   segment"), or the data runs out before the end-of-image marker. TurboJPEG keeps only the
//   text of the first warning of a call, so the markers are walked as well, to see a cut that
//   came after another warning.
// - Every other warning (extraneous bytes before a marker, a bad Huffman code, an odd
//   progression) accepts the picture as libjpeg decoded it.
// Errors refuse the picture as "corrupt JPEG data: <libjpeg's message>", or as truncated when
// the data ends before its end-of-image marker, which is what made libjpeg stumble then.
// A progressive picture of more than 500 scans is an error (TJFLAG_LIMITSCANS): each scan
// redoes the work of the whole picture, so a small file could otherwise keep us for hours.
//
// CMYK and YCCK pictures are decoded as CMYK into the picture's own buffer (4 bytes a pixel,
// like ARGB) and converted in place. Their samples are taken as Adobe applications and cameras
// write them, inverted (255 means no ink), so with c, m, y, k as stored:
//   R = round(c * k / 255), G = round(m * k / 255), B = round(y * k / 255).
// No colour profile is applied, and the orientation tag is not: pixels come as stored.

#include <sys/mman.h>
#include <turbojpeg.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/PictureCodecs.h"

namespace tarquel {

namespace {

// TJPF_BGRA puts B, G, R, A in memory, which is 0xAARRGGBB only when read little-endian.
static_assert(std::endian::native == std::endian::little, "pixels are written as B, G, R, A");

constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;

struct DecompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, DecompressorDeleter>;

// A call that did not succeed: TurboJPEG reports warnings through the same -1 as errors.
struct Trouble {
  bool fatal = false;
  std::string message;
};

Trouble TroubleOf(tjhandle handle) {
  return {tjGetErrorCode(handle) == TJERR_FATAL, tjGetErrorStr2(handle)};
}

bool WarnsOfPrematureEnd(std::string_view message) {
  return message.find("Premature end") != std::string_view::npos ||
         message.find("premature end") != std::string_view::npos;
}

bool IsStandaloneMarker(uint8_t code) {
  // 0x00 is a stuffed data byte, 0x01 TEM, 0xD0 to 0xD7 restart markers, 0xD8 SOI.
  return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8);
}

// Walks the markers as libjpeg reads them: segments are skipped by their length, everything
// else (entropy-coded data, stray bytes) is searched for the next 0xFF. True when the data
// runs out before an end-of-image marker (0xFF 0xD9) is found. A bogus segment length stops
// the walk without a verdict of truncation: that damage is libjpeg's to report.
bool EndsBeforeEndOfImage(std::span<const uint8_t> bytes) {
  std::size_t position = 2;  // past the start-of-image marker
  while (true) {
    while (position < bytes.size() && bytes[position] != 0xFF) {
      ++position;
    }
    while (position < bytes.size() && bytes[position] == 0xFF) {
      ++position;  // a marker may be preceded by any number of fill bytes
    }
    if (position >= bytes.size()) {
      return true;
    }
    const uint8_t code = bytes[position++];
    if (code == 0xD9) {
      return false;
    }
    if (IsStandaloneMarker(code)) {
      continue;
    }
    if (bytes.size() - position < 2) {
      return true;
    }
    const std::size_t length = std::size_t{bytes[position]} << 8 | bytes[position + 1];
    if (length < 2) {
      return false;
    }
    if (bytes.size() - position < length) {
      return true;
    }
    position += length;
  }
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

}  // namespace

Picture DecodeJpegBytes(std::span<const uint8_t> bytes) {
  const Decompressor decompressor(tjInitDecompress());
  if (decompressor == nullptr) {
    return Picture::Failed(std::string("cannot start the JPEG decoder: ") +
                           tjGetErrorStr2(nullptr));
  }
  tjhandle handle = decompressor.get();
  const auto* data = bytes.data();
  const auto size = static_cast<unsigned long>(bytes.size());

  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorSpace = 0;
  bool warned = false;
  bool prematureEnd = false;
  if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorSpace) != 0) {
    const Trouble trouble = TroubleOf(handle);
    if (trouble.fatal) {
      return RefuseForError(bytes, trouble.message);
    }
    warned = true;
    prematureEnd = WarnsOfPrematureEnd(trouble.message);
  }
  // The header call succeeds without a size on a stream of tables only, and also when the
  // data was cut before the frame header (libjpeg then meets the end marker it makes up).
  if (width <= 0 || height <= 0) {
    return RefuseForError(bytes, "no image in the data stream");
  }
  if (std::string tooLarge =
          CheckDecodeSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
      !tooLarge.empty()) {
    return Picture::Failed(std::move(tooLarge));
  }

  const bool inks = colorSpace == TJCS_CMYK || colorSpace == TJCS_YCCK;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  AdviseHugePages(pixels.get(), count * sizeof(Argb));
  const int pitch = width * static_cast<int>(sizeof(Argb));
  if (tjDecompress2(handle, data, size, reinterpret_cast<unsigned char*>(pixels.get()), width,
                    pitch, height, inks ? TJPF_CMYK : TJPF_BGRA, kDecodeFlags) != 0) {
    const Trouble trouble = TroubleOf(handle);
    if (trouble.fatal) {
      return RefuseForError(bytes, trouble.message);
    }
    warned = true;
    prematureEnd = prematureEnd || WarnsOfPrematureEnd(trouble.message);
  }
  if (warned && (prematureEnd || EndsBeforeEndOfImage(bytes))) {
    return Picture::Failed("truncated JPEG data");
  }
  if (inks) {
    ConvertInvertedCmykToArgb(pixels.get(), count);
  }
  return Picture::FromPixels(width, height, std::move(pixels));
}

}  // namespace tarquel
