/*
 * Byte-wise helpers that fold only ASCII letters, so results do not depend on the locale and bytes
 * above 0x7F match only themselves.
 */
#include "util/Text.h"

#include <algorithm>

namespace tarquel::util {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  // The length test above keeps this unsigned subtraction from wrapping.
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

bool HasPictureExtension(std::string_view name) {
  return EndsWithNoCase(name, ".jpg") || EndsWithNoCase(name, ".jpeg") ||
         EndsWithNoCase(name, ".png");
}

uint64_t Fnv1a64(std::string_view text, uint64_t from) {
  uint64_t hash = from;
  for (const char byte : text) {
    // Without the cast a byte such as 0xE9 could sign-extend and change the upper bits of the
    // hash.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace tarquel::util
