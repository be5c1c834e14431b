#pragma once
// "tarquel-scan merge": the command line of the merge (cluster/MergeRun.h does the merging).

#include <cstdio>

namespace tarquel::scan {

// Runs "merge" with its arguments (argv[0] the program, argv[1] "merge"): SHARD... [--csv |
// --json] [--output F] [--buffer-size BYTES] [--max-line BYTES]. Help goes to out; a usage
// error is written to err as "tarquel-scan merge: <what>" with exit status 2; otherwise
// cluster::MergeShards's status.
int RunMerge(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace tarquel::scan
