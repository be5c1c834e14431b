#include "cli/PngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarquel::scan {

namespace {

std::string WriteFailure(const std::string& path, const std::string& reason) {
  return "cannot write '" + path + "': " + reason;
}

std::string ErrnoText(int error) {
  return std::system_category().message(error);
}

// The PNG is encoded in memory first: libpng's simplified API reports failure by return value,
// so no long jump crosses C++ frames, and every failure of the file itself is an errno.
std::string EncodePng(const ByteImage& image, std::vector<unsigned char>& encoded) {
  png_image description;
  std::memset(&description, 0, sizeof description);
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(image.width);
  description.height = static_cast<png_uint_32>(image.height);
  description.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&description, nullptr, &size, 0, image.data(), image.width,
                                 nullptr)) {
    return description.message;
  }
  encoded.resize(size);
  if (!png_image_write_to_memory(&description, encoded.data(), &size, 0, image.data(), image.width,
                                 nullptr)) {
    return description.message;
  }
  encoded.resize(size);
  return "";
}

}  // namespace

std::string WriteGreyPng(const std::string& path, const ByteImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return WriteFailure(path, "the picture has no pixels");
  }
  std::vector<unsigned char> encoded;
  if (const std::string reason = EncodePng(image, encoded); !reason.empty()) {
    return WriteFailure(path, reason);
  }
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    return WriteFailure(path, ErrnoText(errno));
  }
  std::size_t written = 0;
  int error = 0;
  while (written < encoded.size()) {
    const ssize_t count = ::write(file, encoded.data() + written, encoded.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      error = count < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(file) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(path.c_str());
    return WriteFailure(path, ErrnoText(error));
  }
  return "";
}

}  // namespace tarquel::scan
