#pragma once
// The command line of tarquel-scan.

#include <cstdint>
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
// With --fire-status: every input analysed and none shows fire.
inline constexpr int kExitNoFire = 3;

// The most pictures analysed at once that --jobs accepts.
inline constexpr unsigned kMaxJobs = 1024;

enum class OutputFormat { kText, kJson, kCsv };

struct ScanOptions {
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: none; "-": standard input
  bool recursive = false;
  OutputFormat format = OutputFormat::kText;
  std::string saveMaskFolder;     // empty: masks are not saved
  std::string saveEdgesFolder;    // empty: edge maps are not saved
  std::string saveOverlayFolder;  // empty: overlays are not saved
  std::string reportFolder;       // empty: no report is made
  unsigned jobs = 1;
  Shard shard;
  bool quiet = false;

  // Reading lists, resources and the reporting of verdicts.
  bool nulSeparated = false;    // --files-from names end with NUL bytes, not line feeds
  uint64_t maxMemoryBytes = 0;  // bound on the declared pictures in work at once
  bool onlyFire = false;        // leave out the records of pictures without fire
  bool fireStatus = false;      // exit 0 when fire was found, kExitNoFire when not
  bool printLimits = false;     // print the jobs and memory defaults worked out, and stop
};

// Either the options to run with, or the status to exit with at once: 0 after --help or
// --version (written to out), kExitUsage after a message on err saying what was wrong
// (unknown option, bad --jobs or --shard, --json with --csv, no inputs at all).
struct ParsedCommandLine {
  std::optional<ScanOptions> options;
  int exitStatus = kExitAllAnalysed;
};

// Parses argv (argv[0] the program). --jobs defaults to the CPUs the process may use (its
// affinity mask and cgroup quota), --max-memory to the cgroup memory limit or half of the
// physical memory.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tarquel::scan
