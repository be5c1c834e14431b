#pragma once
// "tarquel-scan merge": the outputs of every shard of one run joined into one, checked first.

#include <cstddef>
#include <cstdio>

namespace tarquel::scan {

// The most record bytes the merge holds in memory at once unless --buffer-size says otherwise;
// beyond it, sorted runs are spilled to temporary files and merged from there.
inline constexpr std::size_t kMergeMemoryBudget = 32u << 20;

// Runs "merge" with its arguments (argv[0] the program, argv[1] "merge"). Reads the shard
// outputs named, JSON Lines or CSV (told by the first byte; every shard in one format), and
// writes one output in that format, sorted by path in byte order ("file_bytes" where a record
// has one, else "file"; the first field of a CSV row), each record's bytes as the shard wrote
// them, ended by one summary (shard 1 of 1, the sums). Refuses, writing nothing, with exit
// status 1 and a message naming the file (and the line), when a shard is unfinished (a
// temporary name, a cut line, no summary, a count that does not match), malformed, missing,
// duplicated, from another analysis version or selection of inputs, or when a path appears
// twice. Exit status 2 for a usage error.
int RunMerge(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace tarquel::scan
