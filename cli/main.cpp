// tarquel-scan: the fire verdicts of the desktop tool's combined recognition, for many
// pictures at once, from the command line.

#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/ScanOptions.h"
#include "cli/ScanRun.h"

int main(int argc, char** argv) {
  // A closed standard output shows up as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  const tarquel::scan::ParsedCommandLine parsed =
      tarquel::scan::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) {
    return parsed.exitStatus;
  }
  return tarquel::scan::RunScan(*parsed.options, stdout, stderr);
}
