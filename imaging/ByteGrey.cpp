#include "imaging/ByteGrey.h"

#include <cstddef>

#include "imaging/Multiversion.h"
#include "imaging/Rules.h"

namespace tarquel {
namespace {

// GreyLevel is one IEEE operation per product and sum, so a vector lane computes the scalar
// expression's bits; the channels go through int32, whose conversion to double is exact and
// vectorises on every level of the instruction set.
TARQUEL_MULTIVERSION
void ConvertRun(const uint32_t* pixels, std::size_t count, uint8_t* grey) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const int32_t red = static_cast<int32_t>((pixel >> 16) & 0xFF);
    const int32_t green = static_cast<int32_t>((pixel >> 8) & 0xFF);
    const int32_t blue = static_cast<int32_t>(pixel & 0xFF);
    grey[i] = static_cast<uint8_t>(GreyLevel(red, green, blue));
  }
}

}  // namespace

void ConvertArgbToGrey(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* grey) {
  if (width <= 0 || height <= 0) {
    return;
  }
  ConvertRun(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), grey);
}

}  // namespace tarquel
