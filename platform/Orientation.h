#pragma once
// The EXIF orientation: how a camera says its stored pixels are to be turned to stand upright
// (TIFF tag 0x0112 in IFD0). 1 is upright; 2 mirrored left to right; 3 turned half round; 4
// mirrored top to bottom; 5 mirrored along the main diagonal (transposed); 6 to be turned a
// quarter clockwise; 7 mirrored along the other diagonal; 8 to be turned a quarter
// anticlockwise. 5 to 8 swap width and height.
//
// Read from a JPEG's first APP1 "Exif" segment before its frame header, or a PNG's eXIf chunk
// before its image data, in either byte order. Anything malformed (a short or cut segment, an
// offset outside it, a tag of another type or count, a value outside 1..8) counts as no tag.

#include <cstdint>
#include <span>

#include "platform/Argb.h"

namespace tarquel {

// The orientation in a TIFF structure ("II*\0" or "MM\0*", then IFD0), 1..8; 0 for none.
int ExifOrientation(std::span<const uint8_t> tiff);

// The orientation an encoded picture carries (JPEG or PNG by content), 1..8; 0 for none. When
// given, whole is set to whether the bytes reached the frame header or the image data, so that
// no tag can lie beyond them (false: the start of a file, cut before).
int PictureOrientation(std::span<const uint8_t> bytes, bool* whole = nullptr);

// True for the orientations that swap width and height (5 to 8).
inline bool OrientationSwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// True for the orientations that move pixels (2 to 8).
inline bool OrientationTurns(int orientation) {
  return orientation >= 2 && orientation <= 8;
}

// Where the pixel at (x, y) of the upright picture lies in the stored one, which is
// storedWidth x storedHeight.
struct StoredPoint {
  int32_t x;
  int32_t y;
};
StoredPoint StoredPointOf(int orientation, int32_t x, int32_t y, int32_t storedWidth,
                          int32_t storedHeight);

// Rows firstRow .. firstRow + count - 1 of the upright picture (each its upright width wide)
// into out, from the stored pixels (storedWidth x storedHeight, row-major).
void TurnRows(int orientation, const Argb* stored, int32_t storedWidth, int32_t storedHeight,
              int32_t firstRow, int32_t count, Argb* out);

}  // namespace tarquel
