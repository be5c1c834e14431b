#pragma once
// A whole tarquel-scan run: gathering, sharding, parallel analysis and ordered output.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cli/ScanOptions.h"

namespace tarquel::scan {

// Analyses every input options name and writes one record per picture to out, in input
// order, each flushed as soon as it and all before it are done (with onlyFire, only those
// with fire or an error); warnings about folders that gave nothing, messages, the progress
// bar (when err is a terminal) and the summary go to err. At most maxMemoryBytes of declared
// pictures are in work at once (MemoryBudget.h). A failed write to out stops the run at once,
// silently when the reader has gone (EPIPE); EBADF is reported as a closed standard output.
// With --output, out is replaced by a temporary file that is renamed into place only after
// the last record (and the summary record, when one is asked for) is written and synced.
// Returns the exit status (ScanOptions.h), kExitNoFire included when fireStatus is set.
int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* err);

// The threads the edge detector of one picture may use: --threads when given, else
// DefaultEdgeThreads (CpuBudget.h) of the usable CPUs less options.otherRunnable, shared among
// the pictures in work at once (the fewer of --jobs and pictures), for a picture of the given
// declared pixels (0: not known); at least 1. A lone picture on an idle machine gets every
// usable CPU its size is worth.
unsigned ThreadsPerPicture(const ScanOptions& options, std::size_t pictures, uint64_t pixels = 0);

}  // namespace tarquel::scan
