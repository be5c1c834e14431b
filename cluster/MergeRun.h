#pragma once
// The merge of a cluster run: the outputs of every shard of one run joined into one, checked
// first.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "util/Messages.h"

namespace tarquel::cluster {

// The most record bytes the merge holds in memory at once unless --buffer-size says otherwise;
// beyond it, sorted runs are spilled to temporary files and merged from there.
inline constexpr std::size_t kMergeMemoryBudget = 32u << 20;

// What to merge, and where to.
struct MergeOptions {
  enum class Expect { kEither, kJson, kCsv };
  std::vector<std::string> shards;  // the shard outputs, in the order given
  std::string outputPath;           // empty: standard output
  Expect expect = Expect::kEither;  // --json or --csv: refuse shards of the other format
  std::size_t bufferSize = kMergeMemoryBudget;
};

// Reads the shard outputs named, JSON Lines or CSV (told by the first byte; every shard in one
// format), and writes one output in that format to outputPath (renamed into place when
// complete) or out, sorted by path in byte order ("file_bytes" where a record has one, else
// "file"; the first field of a CSV row), each record's bytes as the shard wrote them, ended by
// one summary (shard 1 of 1, the sums; beside a CSV output in FILE.summary.json). Refuses,
// writing nothing, with exit status 1 and a message on messages naming the file (and the line),
// when a shard is unfinished (a temporary name, a cut line, no summary, a count that does not
// match), malformed, missing, duplicated, from another analysis version or selection of inputs,
// or when a path appears twice; exit status 2 when --output is one of the shards or cannot be
// made. Returns the exit status (util/ExitStatus.h).
int MergeShards(const MergeOptions& options, std::FILE* out, const util::Messages& messages);

}  // namespace tarquel::cluster
