#pragma once
// The command line of tarquel-scan.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Sharding.h"

namespace tarquel::scan {

// Exit statuses: every input analysed; some input could not be read, decoded or saved (or
// standard output closed before the end); the command line could not be used.
inline constexpr int kExitAllAnalysed = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// The most pictures analysed at once that --jobs accepts.
inline constexpr unsigned kMaxJobs = 1024;

enum class OutputFormat { kText, kJson, kCsv };

struct ScanOptions {
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: none; "-": standard input
  bool recursive = false;
  OutputFormat format = OutputFormat::kText;
  std::string saveMaskFolder;   // empty: masks are not saved
  std::string saveEdgesFolder;  // empty: edge maps are not saved
  unsigned jobs = 1;
  Shard shard;
  bool quiet = false;

  // Cluster runs (see docs/CLUSTER.md).
  std::string root;        // --root: names relative to it; empty: paths as given
  std::string outputFile;  // --output: written whole or not at all; empty: standard output
  bool summary = false;    // end with a summary record (--summary, implied by --shard auto)
};

// Either the options to run with, or the status to exit with at once: 0 after --help or
// --version (written to out), kExitUsage after a message on err saying what was wrong
// (unknown option, bad --jobs or --shard, --json with --csv, no inputs at all, --shard auto
// without the variables it needs, a summary the format cannot carry).
struct ParsedCommandLine {
  std::optional<ScanOptions> options;
  int exitStatus = kExitAllAnalysed;
};

// Parses argv (argv[0] the program). --jobs defaults to the hardware's thread count. Only
// --shard auto reads the environment (ShardAuto.h).
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tarquel::scan
