#pragma once
// Saving a byte grid as an 8-bit greyscale PNG file.

#include <string>

#include "imaging/Grid.h"

namespace tarquel::scan {

// Writes image (width x height bytes, row 0 at the top) to path as an 8-bit greyscale PNG,
// replacing any file there. Returns "" on success, otherwise "cannot write '<path>': <reason>";
// a partly written file is removed. A 0 x 0 image cannot be a PNG and is refused.
std::string WriteGreyPng(const std::string& path, const ByteImage& image);

}  // namespace tarquel::scan
