#pragma once
// The fire-colour mask of ARGB pixels straight into bytes: the fast path of the mask grid.

#include <cstdint>

namespace tarquel {

// Writes 255 into mask for each of the width x height ARGB pixels (row-major) whose red is 255,
// green above 200 and blue above 100 and below 200, and 0 for every other; alpha is unused.
// Every byte is written. A negative size counts as 0.
void ConvertArgbToFireMask(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* mask);

// The same mask, and the number of cells set in it, counted in the same pass.
int64_t ConvertArgbToFireMaskCounted(const uint32_t* pixels, int32_t width, int32_t height,
                                     uint8_t* mask);

}  // namespace tarquel
