#pragma once
// Names compared without case, and the hash a name's shard is taken from.

#include <cstdint>
#include <string_view>

namespace tarquel::util {

// True when name ends with suffix, ASCII letters compared without case.
bool EndsWithNoCase(std::string_view name, std::string_view suffix);

// True when name ends in ".jpg", ".jpeg" or ".png", ASCII letters compared without case.
bool HasPictureExtension(std::string_view name);

// FNV-1a, 64 bits, over the bytes of text (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3); from, when given, is the hash of the bytes before text, so that a hash can
// be taken piece by piece.
uint64_t Fnv1a64(std::string_view text, uint64_t from = 0xcbf29ce484222325ULL);

}  // namespace tarquel::util
