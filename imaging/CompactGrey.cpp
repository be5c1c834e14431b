#include "imaging/CompactGrey.h"

#include <cstddef>

#include "imaging/Multiversion.h"

namespace tarquel {
namespace {

constexpr double kRedWeight = 0.11;
constexpr double kGreenWeight = 0.59;
constexpr double kBlueWeight = 0.3;

// Each product and sum is one IEEE operation on doubles, in the grey grid's order, so a vector
// lane computes the same bits as the scalar expression; the channels go through int32, whose
// conversion to double is exact and vectorises on every level of the instruction set.
TARQUEL_MULTIVERSION
void ConvertRun(const uint32_t* pixels, std::size_t count, uint8_t* grey) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const int32_t red = static_cast<int32_t>((pixel >> 16) & 0xFF);
    const int32_t green = static_cast<int32_t>((pixel >> 8) & 0xFF);
    const int32_t blue = static_cast<int32_t>(pixel & 0xFF);
    double level = static_cast<double>(red) * kRedWeight;
    level += static_cast<double>(green) * kGreenWeight;
    level += static_cast<double>(blue) * kBlueWeight;
    grey[i] = static_cast<uint8_t>(static_cast<int32_t>(level));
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
