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

// The longest line a shard may hold unless --max-line says otherwise: a record is a few
// kilobytes at most, even for a path of PATH_MAX bytes written out as %HH; a longer line is
// refused as soon as the limit is passed, so that no shard (a file of one endless line) can make
// the merge read or hold more than this for one line.
inline constexpr std::size_t kMaxShardLineBytes = 1u << 20;

// What to merge, and where to.
struct MergeOptions {
  enum class Expect { kEither, kJson, kCsv };
  std::vector<std::string> shards;  // the shard outputs, in the order given
  std::string outputPath;           // empty: standard output
  Expect expect = Expect::kEither;  // --json or --csv: refuse shards of the other format
  std::size_t bufferSize = kMergeMemoryBudget;
  std::size_t maxLineBytes = kMaxShardLineBytes;
};

// Reads the shard outputs named, JSON Lines or CSV (told by the first byte; every shard in one
// format), and writes one output in that format to outputPath (renamed into place when
// complete) or out, sorted by path in byte order ("file_bytes" where a record has one, else
// "file"; the file column of a CSV row, its spreadsheet mark taken off), each record's bytes as
// the shard wrote them (a CSV row escaped when out is a terminal), ended by one summary (shard
// 1 of 1, the sums; beside a CSV output in FILE.summary.json).
//
// Refuses, writing nothing, with exit status 1 and a message on messages naming the file (and
// the line), when a shard is not a regular file, is unfinished (a temporary name, a cut line,
// no summary), holds a line longer than maxLineBytes, is malformed (a record that is not one
// record of the tool: a key twice in one object, verdicts that are not its evidence's, figures
// of the wrong type; a summary missing a field, "selection_inputs" included, or stating a count
// beyond kMaxSummaryCount), counts otherwise than its records (inputs, analysed, errors), holds a
// record of another shard by the sharding rule, is missing or duplicated, comes from another
// analysis version or selection of inputs; when the shards' inputs do not add up to their
// selection's, their names do not hash to the selection they name, or a path appears twice.
// Exit status 2 when --output is one of the shards or cannot be made. Returns the exit status
// (util/ExitStatus.h).
int MergeShards(const MergeOptions& options, std::FILE* out, const util::Messages& messages);

}  // namespace tarquel::cluster
