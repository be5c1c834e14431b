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
  unsigned usableCpus = 1;     // the CPUs the process may use (affinity mask and cgroup quota)
  unsigned threads = 0;        // --threads: per picture; 0 chooses (ThreadsPerPicture)
  unsigned otherRunnable = 0;  // tasks of other processes runnable when the run began
  Shard shard;
  bool quiet = false;

  // Reading lists, resources and the reporting of verdicts.
  bool nulSeparated = false;    // --files-from names end with NUL bytes, not line feeds
  uint64_t maxMemoryBytes = 0;  // bound on the declared pictures in work at once
  bool onlyFire = false;        // leave out the records of pictures without fire
  bool fireStatus = false;      // exit 0 when fire was found, kExitNoFire when not
  bool printLimits = false;     // print the jobs and memory defaults worked out, and stop
  // Cluster runs (see docs/CLUSTER.md).
  std::string root;        // --root: names relative to it; empty: paths as given
  std::string outputFile;  // --output: written whole or not at all; empty: standard output
  bool summary = false;    // end with a summary record (--summary, implied by --shard auto)
  // The result store and the watched folder (docs/STORE.md, docs/WATCH.md).
  std::string storePath;    // empty: no store
  bool verify = false;      // hash every file, even one whose key matches its row
  bool list = false;        // print the store's rows instead of scanning
  bool prune = false;       // drop the rows of files that are gone
  std::string watchFolder;  // empty: no watch
  double rescanSeconds = 300;
  double pollSeconds = 0;  // 0: inotify events; otherwise a rescan this often, no events
  double settleSeconds = 2;
  std::vector<std::string> exec;  // the command and its arguments; empty: none
  unsigned execJobs = 4;
  bool execOnFireOnly = false;
};

// Either the options to run with, or the status to exit with at once: 0 after --help or
// --version (written to out), kExitUsage after a message on err saying what was wrong
// (unknown option, bad --jobs or --shard, --json with --csv, no inputs at all, --shard auto
// without the variables it needs, a summary the format cannot carry).
struct ParsedCommandLine {
  std::optional<ScanOptions> options;
  int exitStatus = kExitAllAnalysed;
};

// Parses argv (argv[0] the program). --jobs defaults to the CPUs the process may use (its
// affinity mask and cgroup quota), --max-memory to the cgroup memory limit or half of the
// physical memory. Only --shard auto reads the engines' variables (ShardAuto.h).
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tarquel::scan
