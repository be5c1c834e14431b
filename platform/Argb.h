#pragma once
// A pixel as the image services hand it out: A << 24 | R << 16 | G << 8 | B. On a
// little-endian machine the bytes in memory are B, G, R, A, which is QImage::Format_ARGB32.

#include <cstdint>

namespace tarquel {

using Argb = uint32_t;

constexpr uint32_t AlphaOf(Argb v) {
  return (v >> 24) & 0xFF;
}
constexpr uint32_t RedOf(Argb v) {
  return (v >> 16) & 0xFF;
}
constexpr uint32_t GreenOf(Argb v) {
  return (v >> 8) & 0xFF;
}
constexpr uint32_t BlueOf(Argb v) {
  return v & 0xFF;
}
constexpr Argb MakeArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

}  // namespace tarquel
