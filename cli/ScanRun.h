#pragma once
// A whole tarquel-scan run: gathering, sharding, parallel analysis on the engine and ordered
// output.

#include <cstdio>

#include "cli/ScanOptions.h"
#include "util/Messages.h"

namespace tarquel::scan {

// Analyses every input options name and writes one record per picture to out, in input
// order, each flushed as soon as it and all before it are done (with onlyFire, only those
// with fire or an error); warnings about folders that gave nothing, messages, the progress
// bar (when the messages' stream is a terminal) and the summary go through messages. At most
// maxMemoryBytes of declared pictures are in work at once (engine/MemoryBudget.h). A failed
// write to out stops the run at once, silently when the reader has gone (EPIPE); EBADF is
// reported as a closed standard output. With --output, out is replaced by a temporary file
// that is renamed into place only after the last record (and the summary record, when one is
// asked for) is written and synced. Returns the exit status (util/ExitStatus.h), kExitNoFire
// included when fireStatus is set.
int RunScan(const ScanOptions& options, std::FILE* out, const util::Messages& messages);

}  // namespace tarquel::scan
