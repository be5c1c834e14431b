/*
 * Parses a K/N share and decides from a path's hash alone whether that share holds it.
 */
#include "cluster/Sharding.h"

#include "util/Numbers.h"
#include "util/Text.h"

namespace tarquel::cluster {

std::optional<Shard> ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<uint64_t> index = util::ParseUnsigned(text.substr(0, slash));
  const std::optional<uint64_t> count = util::ParseUnsigned(text.substr(slash + 1));
  // A count of 0 also fails here, since no index is both at least 1 and at most 0.
  if (!index || !count || *index < 1 || *index > *count) {
    return std::nullopt;
  }
  return Shard{*index, *count};
}

bool IsInShard(std::string_view path, const Shard& shard) {
  return util::Fnv1a64(path) % shard.count == shard.index - 1;
}

}  // namespace tarquel::cluster
