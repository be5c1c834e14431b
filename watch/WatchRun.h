#pragma once
// tarquel-scan --watch: the pictures of a folder now, and every new or replaced one as it
// arrives, each answered once.

#include <cstdio>

#include "cli/ScanOptions.h"

namespace tarquel::scan {

// Analyses (or answers from the store) every picture in options.watchFolder, then watches
// it until SIGINT or SIGTERM: a file closed after writing or moved in is taken once its size
// and modification time held still for options.settleSeconds and its end marker is there; a
// file still cut off after kIncompleteChecks looks is reported as "incomplete upload" and
// taken again when it changes. A queue overflow, SIGUSR1 and every options.rescanSeconds
// bring a full rescan; with options.pollSeconds there are no events, only rescans that often.
// Each result is one record on out, flushed, and the --exec command's input. Returns 0 after
// a clean stop, 1 when out could not be written or a store write failed, 2 when the folder
// or the store cannot be used.
int RunWatch(const ScanOptions& options, std::FILE* out, std::FILE* err);

// Looks at a file that seems complete but lacks its end marker this many times, one settle
// time apart, before reporting it.
inline constexpr int kIncompleteChecks = 3;

}  // namespace tarquel::scan
