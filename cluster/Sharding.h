#pragma once
// Splitting a list of pictures into disjoint, stable shares, so that batch systems can spread
// one archive over several machines and concatenate what each prints.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarquel::cluster {

// One share out of count: index runs from 1 to count.
struct Shard {
  uint64_t index = 1;
  uint64_t count = 1;
};

// Reads "K/N" with decimal K and N, 1 <= K <= N; nothing for any other text (signs, spaces,
// missing parts, K = 0, K > N, values beyond 64 bits).
std::optional<Shard> ParseShard(std::string_view text);

// True when path belongs to share shard: util::Fnv1a64(path) (util/Text.h) mod count == index - 1.
// The share depends only on the path's bytes, so "a/b.jpg" and "a//b.jpg" may land in different
// shares.
bool IsInShard(std::string_view path, const Shard& shard);

}  // namespace tarquel::cluster
