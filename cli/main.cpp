// tarquel-scan: the fire verdicts of the desktop tool's combined recognition, for many
// pictures at once, from the command line.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/MergeRun.h"
#include "cli/ScanOptions.h"
#include "cli/ScanRun.h"

namespace {

// A standard descriptor the caller left closed would be handed to the next file opened, and
// records meant for standard output would land inside a saved PNG. Holding each closed one
// open on /dev/null keeps the numbers 0 to 2 taken; what is written to a standard output the
// caller closed goes nowhere, as the caller asked.
void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsTaken();
  // A closed standard output shows up as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
    return tarquel::scan::RunMerge(argc, argv, stdout, stderr);
  }
  const tarquel::scan::ParsedCommandLine parsed =
      tarquel::scan::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) {
    return parsed.exitStatus;
  }
  return tarquel::scan::RunScan(*parsed.options, stdout, stderr);
}
