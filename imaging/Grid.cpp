/*
 * Sizes and allocates an image's pixel block.
 */
#include "imaging/Grid.h"

#include <algorithm>

namespace tarquel {

// The block size reads the clamped members, so width and height must stay declared before bytes.
ByteImage::ByteImage(int32_t w, int32_t h)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      bytes(static_cast<std::size_t>(width) * height, 0) {}

}  // namespace tarquel
