/*
 * Looks for the photos folder and decides whether a test may do without it. The overloads with
 * parameters hold the logic, and those without feed them the environment and the compiled-in
 * source path, so tests can pass their own values.
 */
#include "tests/support/SharedPhotos.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tarquel::testing {

namespace {

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload returns false for a missing or unreadable path instead of throwing.
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::filesystem::path> FindSharedPhotos(const char* overrideFolder,
                                                      const std::filesystem::path& sourceDir) {
  if (overrideFolder != nullptr) {
    if (IsFolder(overrideFolder)) {
      return std::filesystem::path(overrideFolder);
    }
    return std::nullopt;
  }
  for (const char* relative : {"../shared/data/photos", "../../shared/data/photos"}) {
    // Normalising is purely textual: with /w/wt/repo the candidates become
    // /w/wt/shared/data/photos, then /w/shared/data/photos.
    const std::filesystem::path folder = (sourceDir / relative).lexically_normal();
    if (IsFolder(folder)) {
      return folder;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> FindSharedPhotos() {
  return FindSharedPhotos(std::getenv("TARQUEL_PHOTOS"), TARQUEL_SOURCE_DIR);
}

bool SharedPhotosRequired(const char* ciValue) {
  if (ciValue == nullptr) {
    return false;
  }
  const std::string_view value(ciValue);
  // The comparison is exact, so "FALSE" or "no" still counts as set.
  return !value.empty() && value != "0" && value != "false";
}

bool SharedPhotosRequired() {
  return SharedPhotosRequired(std::getenv("CI"));
}

std::string SharedPhotosNotFoundMessage() {
  if (const char* overrideFolder = std::getenv("TARQUEL_PHOTOS")) {
    return std::string("the shared photos are not in $TARQUEL_PHOTOS (") + overrideFolder + ")";
  }
  // These paths repeat the candidates in FindSharedPhotos; change both together.
  return std::string("the shared photos are neither in ") + TARQUEL_SOURCE_DIR +
         "/../shared/data/photos nor in " + TARQUEL_SOURCE_DIR +
         "/../../shared/data/photos; set TARQUEL_PHOTOS";
}

}  // namespace tarquel::testing
