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
// (unknown option, bad --jobs or --shard, --json with --csv, no inputs at all).
struct ParsedCommandLine {
  std::optional<ScanOptions> options;
  int exitStatus = kExitAllAnalysed;
};

// Parses argv (argv[0] the program). --jobs defaults to the hardware's thread count.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tarquel::scan
