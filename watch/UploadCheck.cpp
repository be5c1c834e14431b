/*
 * Decides by name, and by the first and last bytes, whether a picture has arrived in full, without
 * decoding it. The name test needs no file access and also serves the folder watch; CheckUpload
 * opens the file, takes its kind from the head and looks for that kind's end marker in the tail.
 */
#include "watch/UploadCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/PictureFile.h"
#include "platform/PictureProbe.h"
#include "util/Text.h"

namespace tarquel::watch {

// ".in." counts anywhere in the name, so "photo.in.jpg" is temporary though its extension is a
// picture's.
bool IsTemporaryUploadName(std::string_view name) {
  return name.starts_with('.') || util::EndsWithNoCase(name, ".part") ||
         util::EndsWithNoCase(name, ".tmp") || util::EndsWithNoCase(name, ".crdownload") ||
         name.find(".in.") != std::string_view::npos;
}

UploadState CheckUpload(const std::string& path, const OpenRule& rule) {
  const PictureFile file = PictureFile::Open(path, rule);
  if (!file.regular()) {
    return UploadState::kUnreadable;
  }
  if (file.size() == 0) {
    return UploadState::kComplete;  // neither JPEG nor PNG: the decoder judges it
  }
  std::array<uint8_t, 8> head{};
  // Capped by the file size, so the offset of the second read cannot go below zero.
  std::vector<uint8_t> tail(std::min<uint64_t>(file.size(), kEndMarkerTailBytes));
  std::string reason;
  const std::size_t headBytes = std::min<std::size_t>(head.size(), file.size());
  // Fewer bytes than asked for count as a failure too.
  if (file.ReadAt(std::span<uint8_t>(head.data(), headBytes), 0, reason) !=
          static_cast<std::ptrdiff_t>(headBytes) ||
      file.ReadAt(tail, file.size() - tail.size(), reason) !=
          static_cast<std::ptrdiff_t>(tail.size())) {
    return UploadState::kUnreadable;
  }
  const PictureKind kind = PictureKindOf(std::span<const uint8_t>(head.data(), headBytes));
  return EndsWithEndMarker(kind, tail) ? UploadState::kComplete : UploadState::kIncomplete;
}

}  // namespace tarquel::watch
