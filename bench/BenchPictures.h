#pragma once
// The pictures the benchmarks run on: the large shared photo (17.9 MP), a 4 MP shared photo and
// a generated 12 MP picture.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Picture.h"

namespace tarquel::bench {

struct BenchPicture {
  std::string name;  // short name used in benchmark names
  Picture picture;
  double megapixels() const {
    return static_cast<double>(picture.width()) * picture.height() / 1e6;
  }
};

// The folder of the shared photos (tests/support/SharedPhotos.h), or "" when it cannot be
// found.
std::string PhotoFolder();

// A generated width x height picture with what the analysis meets in photos: smooth
// gradients, sharp outlines, noise, and a few fire-coloured flames.
Picture GeneratedPicture(int32_t width, int32_t height);

// The three benchmark pictures; a photo that cannot be decoded is left out with a note on
// standard error.
const std::vector<BenchPicture>& BenchPictures();

}  // namespace tarquel::bench
