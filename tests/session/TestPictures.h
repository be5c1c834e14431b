#pragma once
// Pictures built in memory for the session tests, and a view that records what the session
// shows.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/Grid.h"
#include "platform/Picture.h"
#include "reference/GridSteps.h"
#include "reference/PixelGrid.h"
#include "session/SessionView.h"

namespace tarquel::testing {

inline constexpr Argb kBlack = 0xFF000000u;
inline constexpr Argb kFire = 0xFFFFE696u;   // (255, 230, 150): fire-coloured
inline constexpr Argb kWhite = 0xFFFFFFFFu;  // bright, but blue 255 is not fire-coloured

inline Picture MakePicture(int32_t width, int32_t height,
                           const std::function<Argb(int32_t x, int32_t y)>& color) {
  auto pixels = std::make_unique_for_overwrite<Argb[]>(static_cast<std::size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * width + x] = color(x, y);
    }
  }
  return Picture::FromPixels(width, height, std::move(pixels));
}

inline Picture Uniform(int32_t width, int32_t height, Argb color) {
  return MakePicture(width, height, [color](int32_t, int32_t) { return color; });
}

// Black with fire-coloured pixels at the given points.
inline Picture WithPoints(int32_t width, int32_t height,
                          const std::vector<std::pair<int32_t, int32_t>>& points) {
  return MakePicture(width, height, [&](int32_t x, int32_t y) {
    for (auto [px, py] : points) {
      if (px == x && py == y) {
        return kFire;
      }
    }
    return kBlack;
  });
}

// A flame: a trapezoid on black, 20 wide at its top (row 15), 90 wide at its base (row 98), in
// a 100 x 100 picture. Its edges pass the shape test; painted in kFire its colour passes too.
inline bool InFlame(int32_t x, int32_t y) {
  if (y < 15 || y > 98) {
    return false;
  }
  const double t = (y - 15) / 83.0;
  const double left = 40 - 35 * t;
  const double right = 60 + 35 * t;
  return x >= left && x <= right;
}

inline Picture Flame(Argb flameColor = kFire, Argb background = kBlack) {
  return MakePicture(100, 100,
                     [=](int32_t x, int32_t y) { return InFlame(x, y) ? flameColor : background; });
}

// A byte grid the session keeps, widened to the PixelGrid the plain operators read; an empty
// grid for null.
inline reference::PixelGrid Widened(const ByteImage* grid) {
  return grid == nullptr ? reference::PixelGrid()
                         : reference::WidenToGrid(grid->data(), grid->width, grid->height);
}

// Writes picture as an RGB PNG at path; throws when it cannot.
inline void WritePng(const std::filesystem::path& path, const Picture& picture) {
  std::vector<uint8_t> rgb;
  for (int32_t i = 0; i < picture.width() * picture.height(); ++i) {
    const Argb pixel = picture.pixels()[i];
    rgb.push_back(static_cast<uint8_t>(pixel >> 16));
    rgb.push_back(static_cast<uint8_t>(pixel >> 8));
    rgb.push_back(static_cast<uint8_t>(pixel));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width());
  image.height = static_cast<png_uint_32>(picture.height());
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

struct Preview {
  PreviewKind kind;
  int32_t width, height;
  std::vector<uint8_t> grey;
};

class RecorderView : public SessionView {
 public:
  // Notices (the dialog's box) and verdicts (the application's box) are kept apart.
  void ShowNotice(std::string_view text) override { notices.emplace_back(text); }
  void ShowVerdict(std::string_view text) override { messages.emplace_back(text); }
  void ShowPreview(PreviewKind kind, int32_t width, int32_t height, const uint8_t* grey) override {
    previews.push_back(
        Preview{kind, width, height,
                std::vector<uint8_t>(grey, grey + static_cast<std::size_t>(width) * height)});
  }
  void BeginWaitCursor() override {
    ++waitCursorBegins;
    ++waitCursorDepth;
  }
  void EndWaitCursor() override { --waitCursorDepth; }
  void ShowStatus(const CommandReport& report) override {
    reports.push_back(report);
    // Where the report falls among the boxes: before the verdict, after a notice.
    reportAfterMessages.push_back(messages.size());
  }

  void Clear() {
    notices.clear();
    messages.clear();
    previews.clear();
    reports.clear();
    reportAfterMessages.clear();
  }

  std::vector<std::string> notices;
  std::vector<std::string> messages;
  std::vector<Preview> previews;
  std::vector<CommandReport> reports;
  std::vector<std::size_t> reportAfterMessages;
  int waitCursorBegins = 0;
  int waitCursorDepth = 0;
};

}  // namespace tarquel::testing
