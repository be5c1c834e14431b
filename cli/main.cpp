// tarquel-scan: the fire verdicts of the desktop tool's combined recognition, for many
// pictures at once, from the command line.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/MergeRun.h"
#include "cli/ScanOptions.h"
#include "cli/ScanRun.h"
#include "cli/StandardStreams.h"

int main(int argc, char** argv) {
  const tarquel::scan::ClosedStandardDescriptors closed =
      tarquel::scan::KeepStandardDescriptorsTaken();
  // A reader that went away shows up as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
    return tarquel::scan::RunMerge(argc, argv, stdout, stderr);
  }
  const tarquel::scan::ParsedCommandLine parsed =
      tarquel::scan::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) {
    return parsed.exitStatus;
  }
  // Records for a standard output the caller closed must fail loudly, not vanish into the
  // /dev/null that keeps its number taken.
  std::FILE* out = closed.output ? tarquel::scan::OpenFailingOutput() : stdout;
  if (out == nullptr) {
    std::fputs("tarquel-scan: cannot write the output: standard output is closed\n", stderr);
    return tarquel::scan::kExitSomeFailed;
  }
  return tarquel::scan::RunScan(*parsed.options, out, stderr);
}
