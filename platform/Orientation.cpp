/*
 * Finds a picture's EXIF orientation and maps upright pixels back to stored ones.
 * PictureOrientation picks a container walker by the picture's kind; the walker returns a view
 * into the caller's bytes, nothing copied, and ExifOrientation parses that view, an empty one
 * giving 0. Separately, TurnRows writes a band of upright rows, taking each row's start from
 * StoredPointOf and then moving by a fixed step. No state is kept between calls, so bands can be
 * asked for in any order.
 */
#include "platform/Orientation.h"

#include <cstddef>
#include <cstring>

#include "platform/PictureKind.h"

namespace tarquel {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTiffShort = 3;

uint16_t Read16(const uint8_t* at, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(at[0] << 8 | at[1])
                   : static_cast<uint16_t>(at[1] << 8 | at[0]);
}

// Each byte is widened before its shift: a plain uint8_t promotes to int, where 0x80 << 24 would
// reach the sign bit.
uint32_t Read32(const uint8_t* at, bool bigEndian) {
  return bigEndian ? uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3]
                   : uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
}

uint32_t BigEndian32(const uint8_t* at) {
  return Read32(at, true);
}

// The first APP1 segment that holds Exif, before the frame header; its TIFF structure. whole
// is set when the search ended before the bytes did.
std::span<const uint8_t> JpegExif(std::span<const uint8_t> bytes, bool& whole) {
  static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  whole = true;
  std::size_t at = 2;  // past the start-of-image marker
  while (true) {
    if (bytes.size() - at < 4) {
      whole = false;
      return {};
    }
    if (bytes[at] != 0xFF) {
      return {};  // not a marker where one must be: leave the damage to the decoder
    }
    const uint8_t code = bytes[at + 1];
    if (code == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    // A frame or scan header, or a marker without a length: the tag comes before any.
    if ((code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) ||
        code == 0xDA || code == 0xD9 || (code >= 0xD0 && code <= 0xD8) || code == 0x01) {
      // whole stays true here, since the search reached its natural end. C4, C8 and CC lie in the
      // frame header range but are not frame headers, so they are stepped over by length like
      // other segments.
      return {};
    }
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2) {
      return {};
    }
    // The length counts its own two bytes but not the marker. With length 16 the body is 14 bytes
    // and the next marker is at + 18. This check also keeps at within the bytes, so the
    // subtraction at the loop's top cannot wrap.
    if (bytes.size() - at - 2 < length) {
      whole = false;
      return {};
    }
    const std::span<const uint8_t> body = bytes.subspan(at + 4, length - 2);
    // APP1 also carries other payloads, such as XMP, so the code alone does not settle it; a
    // segment without the Exif header is passed over.
    if (code == 0xE1 && body.size() >= sizeof kExifHeader &&
        std::memcmp(body.data(), kExifHeader, sizeof kExifHeader) == 0) {
      return body.subspan(sizeof kExifHeader);
    }
    at += 2 + length;
  }
}

// A PNG's eXIf chunk before its image data, whole; its TIFF structure. whole as above.
std::span<const uint8_t> PngExif(std::span<const uint8_t> bytes, bool& whole) {
  whole = true;
  std::size_t at = 8;  // past the signature
  while (true) {
    if (bytes.size() < at || bytes.size() - at < 8) {
      whole = false;
      return {};
    }
    const uint32_t length = BigEndian32(&bytes[at]);
    const uint8_t* type = &bytes[at + 4];
    // Tested before the length, so image data that is itself cut short still ends the search with
    // whole true.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
      return {};
    }
    // Subtracting step by step avoids a sum that could overflow; the last 4 bytes are the chunk's
    // CRC.
    if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4) {
      whole = false;
      return {};
    }
    if (std::memcmp(type, "eXIf", 4) == 0) {
      return bytes.subspan(at + 8, length);
    }
    at += 12 + std::size_t{length};
  }
}

}  // namespace

int ExifOrientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) {
    return 0;
  }
  bool bigEndian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    bigEndian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return 0;
  }
  if (Read16(&tiff[2], bigEndian) != 42) {
    return 0;
  }
  const uint32_t ifd = Read32(&tiff[4], bigEndian);
  // The offset counts from the start of the TIFF structure, whose header fills the first 8 bytes.
  // The two bytes kept free hold the entry count.
  if (ifd < 8 || ifd > tiff.size() - 2) {
    return 0;
  }
  const uint32_t entries = Read16(&tiff[ifd], bigEndian);
  const std::size_t first = std::size_t{ifd} + 2;
  for (uint32_t i = 0; i < entries; ++i) {
    // An entry is 12 bytes: tag, type, count, value. With ifd 8, entry 1 starts at 10 + 12 = 22.
    const std::size_t entry = first + std::size_t{i} * 12;
    if (entry + 12 > tiff.size()) {
      return 0;
    }
    if (Read16(&tiff[entry], bigEndian) != kOrientationTag) {
      continue;
    }
    if (Read16(&tiff[entry + 2], bigEndian) != kTiffShort ||
        Read32(&tiff[entry + 4], bigEndian) != 1) {
      return 0;
    }
    // A single short sits in the first two bytes of the four-byte value field, in either byte
    // order.
    const uint16_t value = Read16(&tiff[entry + 8], bigEndian);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

int PictureOrientation(std::span<const uint8_t> bytes, bool* whole) {
  bool searched = true;
  int orientation = 0;
  switch (PictureKindOf(bytes)) {
    case PictureKind::kJpeg:
      orientation = ExifOrientation(JpegExif(bytes, searched));
      break;
    case PictureKind::kPng:
      orientation = ExifOrientation(PngExif(bytes, searched));
      break;
    case PictureKind::kNone:
      break;
  }
  if (whole != nullptr) {
    *whole = searched;
  }
  return orientation;
}

// For a stored 4 x 3 picture with orientation 6, upright (0, 0) comes from (0, 2) and (2, 0) from
// (0, 0): the top row reads the left column upwards. Values outside 2 to 8 map each point to
// itself.
StoredPoint StoredPointOf(int orientation, int32_t x, int32_t y, int32_t storedWidth,
                          int32_t storedHeight) {
  const int32_t right = storedWidth - 1;
  const int32_t bottom = storedHeight - 1;
  switch (orientation) {
    case 2:
      return {right - x, y};
    case 3:
      return {right - x, bottom - y};
    case 4:
      return {x, bottom - y};
    case 5:
      return {y, x};
    case 6:
      return {y, bottom - x};
    case 7:
      return {right - y, bottom - x};
    case 8:
      return {right - y, x};
    default:
      return {x, y};
  }
}

void TurnRows(int orientation, const Argb* stored, int32_t storedWidth, int32_t storedHeight,
              int32_t firstRow, int32_t count, Argb* out) {
  const int32_t width = OrientationSwapsSides(orientation) ? storedHeight : storedWidth;
  const auto indexOf = [storedWidth](StoredPoint point) {
    return static_cast<std::ptrdiff_t>(point.y) * storedWidth + point.x;
  };
  // Along an upright row the stored pixels lie on a line: a step of one pixel or one row.
  std::ptrdiff_t step = 1;
  // The steps must agree with how StoredPointOf moves as x grows. Orientation 4 keeps +1, as it
  // mirrors only y.
  switch (orientation) {
    case 2:
    case 3:
      step = -1;
      break;
    case 5:
    case 8:
      step = storedWidth;
      break;
    case 6:
    case 7:
      step = -static_cast<std::ptrdiff_t>(storedWidth);
      break;
    default:
      break;
  }
  for (int32_t row = 0; row < count; ++row) {
    // Only the row's first pixel is mapped. For orientation 6 on 4 x 3, row 0 starts at index 8
    // and steps by -4: 8, 4, 0.
    std::ptrdiff_t from =
        indexOf(StoredPointOf(orientation, 0, firstRow + row, storedWidth, storedHeight));
    Argb* to = out + static_cast<std::ptrdiff_t>(row) * width;
    for (int32_t x = 0; x < width; ++x, from += step) {
      to[x] = stored[from];
    }
  }
}

}  // namespace tarquel
