#pragma once
// The command line of tarquel-scan: a scan of pictures, the watch of a folder, or a command of
// the result store; "merge" has its own (MergeCommand.h).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/StoreCommands.h"
#include "cluster/Sharding.h"
#include "records/OutputFormats.h"
#include "store/ResultStore.h"
#include "util/ExitStatus.h"
#include "watch/WatchRun.h"

namespace tarquel::scan {

using util::kExitAllAnalysed;
using util::kExitNoFire;
using util::kExitSomeFailed;
using util::kExitUsage;

// The most pictures analysed at once that --jobs accepts.
inline constexpr unsigned kMaxJobs = 1024;

// A scan: the pictures of paths and lists, each one record.
struct ScanOptions {
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: none; "-": standard input
  bool recursive = false;
  records::RecordFormat format = records::RecordFormat::kText;
  std::string saveMaskFolder;     // empty: masks are not saved
  std::string saveEdgesFolder;    // empty: edge maps are not saved
  std::string saveOverlayFolder;  // empty: overlays are not saved
  std::string reportFolder;       // empty: no report is made
  unsigned jobs = 1;
  unsigned usableCpus = 1;     // the CPUs the process may use (affinity mask and cgroup quota)
  unsigned threads = 0;        // --threads: per picture; 0 chooses (engine::ThreadsPerPicture)
  unsigned otherRunnable = 0;  // tasks of other processes runnable when the run began
  cluster::Shard shard;
  bool quiet = false;
  // Follow the symbolic links found in folders and under --root (beneath the root only); the
  // paths named on the command line and in lists are followed whatever this says.
  bool followLinks = false;

  // Reading lists, resources and the reporting of verdicts.
  bool nulSeparated = false;    // --files-from names end with NUL bytes, not line feeds
  uint64_t maxMemoryBytes = 0;  // bound on the declared pictures in work at once
  bool onlyFire = false;        // leave out the records of pictures without fire
  bool fireStatus = false;      // exit 0 when fire was found, kExitNoFire when not
  // Cluster runs (see docs/CLUSTER.md).
  std::string root;        // --root: names relative to it; empty: paths as given
  std::string outputFile;  // --output: written whole or not at all; empty: standard output
  bool summary = false;    // end with a summary record (--summary, implied by --shard auto)
  // The result store (docs/STORE.md).
  std::optional<store::StoreOptions> store;  // none: no store
  bool verify = false;                       // hash every file, even one whose key matches its row
  // Untrusted input (docs/ROBUSTNESS.md).
  double pictureTimeoutSeconds = 5;  // --picture-timeout; 0: none
  bool sandbox = false;              // --sandbox: decode in locked-down workers
  bool keepOrientation = false;      // --keep-orientation: analyse pictures as stored
};

// What the command line asks for.
using Command = std::variant<ScanOptions, watch::WatchOptions, StoreCommandOptions>;

// Either the command to run, or the status to exit with at once: 0 after --help, --version or
// --print-limits (written to out), kExitUsage after a message on err saying what was wrong
// (unknown option, bad --jobs or --shard, --json with --csv, no inputs at all, --shard auto
// without the variables it needs, a summary the format cannot carry).
struct ParsedCommandLine {
  std::optional<Command> command;
  int exitStatus = kExitAllAnalysed;
};

// Parses argv (argv[0] the program). --jobs defaults to the CPUs the process may use (its
// affinity mask and cgroup quota), --max-memory to the cgroup memory limit or half of the
// physical memory. Only --shard auto reads the engines' variables (cluster/ShardAuto.h).
// --list and --prune give a store command, --watch a watch, anything else a scan.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tarquel::scan
