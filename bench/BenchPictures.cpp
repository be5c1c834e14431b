/*
 * Builds the benchmark inputs once, on first request, and keeps them for the rest of the run.
 * Photos are decoded from the shared folder, and one that fails is reported and skipped. A
 * synthetic picture, painted in memory as a noisy gradient with blocks drawn over it, is then
 * appended, so the list has an entry even without photos.
 */
#include "bench/BenchPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "tests/support/SharedPhotos.h"

namespace tarquel::bench {

std::string PhotoFolder() {
  return testing::FindSharedPhotos().value_or(std::filesystem::path()).string();
}

// Both sizes must be at least 1, or the position distributions below get an empty range. The fixed
// seed makes repeated runs measure the same pixels.
Picture GeneratedPicture(int32_t width, int32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Left uninitialised because the gradient loop writes every pixel before the blocks go on top.
  auto pixels = std::make_unique_for_overwrite<Argb[]>(count);
  std::mt19937 random(12);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      const auto channel = [&](double value) {
        return static_cast<uint32_t>(std::clamp(value + noise(random), 0.0, 255.0));
      };
      // The wave stays within 60 of zero, so red, for example, peaks below 110 + 60 + 60 + 6 =
      // 236.
      const double wave = 60 * std::sin(9 * u + 4 * v) * std::cos(7 * v);
      pixels[static_cast<std::size_t>(y) * width + x] = MakeArgb(
          255, channel(110 + wave + 60 * u), channel(100 + wave), channel(90 - wave + 50 * v));
    }
  }
  // Sharp-edged blocks and fire-coloured flames.
  std::uniform_int_distribution<int32_t> column(0, width - 1);
  std::uniform_int_distribution<int32_t> row(0, height - 1);
  std::uniform_int_distribution<uint32_t> level(0, 255);
  for (int block = 0; block < 60; ++block) {
    const int32_t x0 = column(random), y0 = row(random);
    const int32_t x1 = std::min(width - 1, x0 + width / 12),
                  y1 = std::min(height - 1, y0 + height / 12);
    const bool flame = block % 6 == 0;
    const Argb color = flame ? MakeArgb(255, 255, 230, 150)
                             : MakeArgb(255, level(random), level(random), level(random));
    for (int32_t y = y0; y <= y1; ++y) {
      // Narrows a flame towards its top: 334 columns by 251 rows gives inset 0 at the bottom and
      // 333 * 250 / 502 = 165 at the top, leaving 4 columns. The + 1 keeps the divisor above zero
      // for a one-row flame.
      const int32_t inset = flame ? (x1 - x0) * (y1 - y) / (2 * (y1 - y0 + 1)) : 0;
      for (int32_t x = x0 + inset; x <= x1 - inset; ++x) {
        pixels[static_cast<std::size_t>(y) * width + x] = color;
      }
    }
  }
  return Picture::FromPixels(width, height, std::move(pixels));
}

const std::vector<BenchPicture>& BenchPictures() {
  // RegisterPerPicture's benchmarks hold references to these elements, so the vector must outlive
  // them and stay unchanged.
  static const std::vector<BenchPicture> pictures = [] {
    std::vector<BenchPicture> list;
    const std::pair<const char*, const char*> photos[] = {
        {"elephants_17.9MP", "elephants_5640x3172.jpg"}, {"red_flower_4.1MP", "red_flower.jpg"}};
    const std::string folder = PhotoFolder();
    if (folder.empty()) {
      std::fprintf(stderr, "bench: %s\n", testing::SharedPhotosNotFoundMessage().c_str());
    }
    for (const auto& [name, file] : photos) {
      if (folder.empty()) {
        break;
      }
      Picture picture = DecodePictureFile(folder + "/" + file);
      if (!picture.ok()) {
        std::fprintf(stderr, "bench: %s/%s: %s\n", folder.c_str(), file, picture.error().c_str());
        continue;
      }
      list.push_back({name, std::move(picture)});
    }
    list.push_back({"generated_12MP", GeneratedPicture(4000, 3000)});
    return list;
  }();
  return pictures;
}

}  // namespace tarquel::bench
