#pragma once
// Grey levels of ARGB pixels straight into bytes: the fast path of the grey grid.

#include <cstdint>

namespace tarquel {

// Writes the grey level of each of the width x height ARGB pixels (A << 24 | R << 16 | G << 8 |
// B, row-major) into grey, one byte per pixel: the integer part of R * 0.11 + G * 0.59 +
// B * 0.3, added left to right in doubles, so exactly the levels of the grey grid (some
// neutral greys come out one lower). Alpha is unused. A negative size counts as 0.
void ConvertArgbToGrey(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* grey);

}  // namespace tarquel
