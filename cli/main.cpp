// tarquel-scan: the fire verdicts of the desktop tool's combined recognition, for many
// pictures at once, from the command line. main reads the command line and hands it to the
// command it names: a scan, the watch of a folder, a store command, or the merge.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <type_traits>
#include <variant>

#include "cli/MergeCommand.h"
#include "cli/ScanOptions.h"
#include "cli/ScanRun.h"
#include "cli/StandardStreams.h"
#include "cli/StoreCommands.h"
#include "engine/Worker.h"
#include "util/Messages.h"
#include "watch/WatchRun.h"

int main(int argc, char** argv) {
  using namespace tarquel;
  // A decoding worker of this program's own engine (engine/Worker.h) never reaches the rest.
  if (const std::optional<int> worker = engine::RunWorkerIfAsked(argc, argv)) {
    return *worker;
  }
  const scan::ClosedStandardDescriptors closed = scan::KeepStandardDescriptorsTaken();
  // A reader that went away shows up as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
    return scan::RunMerge(argc, argv, stdout, stderr);
  }
  const scan::ParsedCommandLine parsed = scan::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.command) {
    return parsed.exitStatus;
  }
  const util::Messages messages(stderr, "tarquel-scan");
  // Records for a standard output the caller closed must fail loudly, not vanish into the
  // /dev/null that keeps its number taken.
  std::FILE* out = closed.output ? scan::OpenFailingOutput() : stdout;
  if (out == nullptr) {
    messages.Say("cannot write the output: standard output is closed");
    return util::kExitSomeFailed;
  }
  return std::visit(
      [&](const auto& command) {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, scan::ScanOptions>) {
          return scan::RunScan(command, out, messages);
        } else if constexpr (std::is_same_v<Command, watch::WatchOptions>) {
          return watch::RunWatch(command, out, messages);
        } else {
          return scan::RunStoreCommand(command, out, messages);
        }
      },
      *parsed.command);
}
