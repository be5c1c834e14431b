#pragma once
// The watched folder: the pictures of a folder now, and every new or replaced one as it
// arrives, each answered once.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "records/OutputFormats.h"
#include "store/ResultStore.h"
#include "util/Messages.h"

namespace tarquel::watch {

struct WatchOptions {
  std::string folder;
  bool recursive = false;  // subfolders too (names starting with '.' excepted)
  // Follow symbolic links in the folder, beneath it only; otherwise a link is refused with
  // PictureFile's kLinkNotFollowed.
  bool followLinks = false;
  records::RecordFormat format = records::RecordFormat::kText;
  bool quiet = false;  // no "watching ..." line, no note of lost events
  double rescanSeconds = 300;
  double pollSeconds = 0;  // 0: inotify events; otherwise a rescan this often, no events
  double settleSeconds = 2;
  std::vector<std::string> exec;     // the command and its arguments; empty: none
  std::vector<std::string> execEnv;  // --exec-env: more variables the command may see
  unsigned execJobs = 4;
  bool execOnFireOnly = false;
  std::optional<store::StoreOptions> store;  // none: no store
  bool verify = false;                       // with a store: hash every file
  engine::CpuSettings cpu;                   // the load is read again for every picture
  // Pictures analysed at once (--jobs): each record is written as soon as its picture is
  // done, so a slow picture holds back no other.
  unsigned jobs = 4;
  uint64_t memoryBudgetBytes = 0;  // --max-memory; 0: no bound
  double pictureTimeoutSeconds = 5;
  bool sandbox = true;  // --no-sandbox turns the workers off
  bool keepOrientation = false;
};

// Analyses (or answers from the store) every picture in options.folder, then watches it until
// SIGINT or SIGTERM: a file closed after writing or moved in is taken once its size and
// modification time held still for options.settleSeconds and its end marker is there; a file
// still cut off after kIncompleteChecks looks is reported as "incomplete upload" and taken
// again when it changes. A queue overflow, SIGUSR1 and every options.rescanSeconds bring a full
// rescan; with options.pollSeconds there are no events, only rescans that often. Each result is
// one record on out, flushed, and the --exec command's input; messages go through messages.
// Returns 0 after a clean stop, 1 when out could not be written (the CSV header included) or a
// store write failed, 2 when the folder (a path that is no folder: "not a folder") or the store
// cannot be used.
int RunWatch(const WatchOptions& options, std::FILE* out, const util::Messages& messages);

// Looks at a file that seems complete but lacks its end marker this many times, one settle
// time apart, before reporting it.
inline constexpr int kIncompleteChecks = 3;

}  // namespace tarquel::watch
