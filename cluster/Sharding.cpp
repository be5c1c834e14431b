#include "cli/Sharding.h"

#include <charconv>

namespace tarquel::scan {

namespace {

// Parses all of text as a decimal number without sign.
std::optional<uint64_t> ParseWholeNumber(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

uint64_t Fnv1a64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : text) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::optional<Shard> ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<uint64_t> index = ParseWholeNumber(text.substr(0, slash));
  const std::optional<uint64_t> count = ParseWholeNumber(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) {
    return std::nullopt;
  }
  return Shard{*index, *count};
}

bool IsInShard(std::string_view path, const Shard& shard) {
  return Fnv1a64(path) % shard.count == shard.index - 1;
}

}  // namespace tarquel::scan
