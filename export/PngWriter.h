#pragma once
// Saving a byte grid as a greyscale PNG file.

#include <string>
#include <vector>

#include "imaging/Grid.h"

namespace tarquel::exports {

// The PNG of image (width x height bytes, row 0 at the top), greyscale, unfiltered, compressed
// by zlib's run-length strategy at its fastest level: 1 bit a pixel when every byte is 0 or 255 (a
// 1-bit grey sample of 1 reads back as 255 from any decoder, so the bytes come back exactly), 8
// bits otherwise. Returns "" and fills encoded, or libpng's reason. A 0 x 0 image cannot be a PNG
// and is refused.
std::string EncodeGreyPng(const ByteImage& image, std::vector<unsigned char>& encoded);

// Encodes image as EncodeGreyPng does and saves it at path with WriteFileAtomically, so an
// earlier file there survives any failure. Returns "" on success, otherwise
// "cannot write '<path>': <reason>".
std::string WriteGreyPng(const std::string& path, const ByteImage& image);

}  // namespace tarquel::exports
