#include "platform/Picture.h"

#include <utility>

namespace tarquel {

Picture Picture::Failed(std::string reason) {
  Picture picture;
  picture.error_ = reason.empty() ? std::string("not decoded") : std::move(reason);
  return picture;
}

Picture Picture::FromPixels(int32_t width, int32_t height, std::unique_ptr<Argb[]> pixels) {
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    return Failed("invalid picture size: " + std::to_string(width) + " \u00D7 " +
                  std::to_string(height));
  }
  Picture picture;
  picture.width_ = width;
  picture.height_ = height;
  picture.pixels_ = std::move(pixels);
  picture.error_.clear();
  return picture;
}

}  // namespace tarquel
