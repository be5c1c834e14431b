/*
 * Reads the merge options into a MergeOptions and hands it, with the output stream and a message
 * writer, to cluster::MergeShards, whose return value becomes the exit status. When parsing
 * throws, nothing is merged: help goes to out with the success status, and a wrong command line is
 * reported through the same message writer with the usage status.
 */
#include "cli/MergeCommand.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/MergeRun.h"
#include "util/ExitStatus.h"
#include "util/Messages.h"

namespace tarquel::scan {

int RunMerge(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  cluster::MergeOptions options;
  bool csv = false;
  bool json = false;
  CLI::App app{
      "Joins the outputs of every shard of one run into one, sorted by path, after checking "
      "that together they hold every input exactly once.",
      "tarquel-scan merge"};
  app.add_option("SHARD", options.shards,
                 "Shard outputs (JSON Lines, or CSV with SHARD.summary.json)")
      ->required()
      ->type_name("");
  auto* jsonFlag = app.add_flag("--json", json, "Expect JSON Lines shards");
  app.add_flag("--csv", csv, "Expect CSV shards")->excludes(jsonFlag);
  app.add_option("--output", options.outputPath, "Write to FILE, renamed into place when complete")
      ->type_name("FILE");
  app.add_option("--buffer-size", options.bufferSize,
                 "Record bytes held in memory before sorted runs spill to temporary files")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
      ->type_name("BYTES");
  app.add_option("--max-line", options.maxLineBytes,
                 "Refuse a shard holding a line longer than this (default 1 MiB)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
      ->type_name("BYTES");
  app.footer(
      "Every record is checked: its shard by the sharding rule, its verdicts against its own "
      "evidence; the shards' counts against their records and against the selection's.\n"
      "Exit status: 0 merged; 1 refused (a shard that is no regular file, unfinished, "
      "malformed, forged, missing, duplicated, of another analysis version or selection, or a "
      "path twice), or the output failed; 2 the command line was wrong.");
  const util::Messages messages(err, "tarquel-scan merge");
  try {
    // Shifted by one so that the word merge stands where CLI11 expects the program name, which it
    // skips; otherwise it would be read as a shard.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& error) {
    // CLI11 prints to C++ streams while out is a C one, so the text passes through strings. errOut
    // is dropped, as messages reports the error below.
    std::ostringstream helpOut;
    std::ostringstream errOut;
    const int status = app.exit(error, helpOut, errOut);
    std::fputs(helpOut.str().c_str(), out);
    if (status != 0) {
      messages.SayUsage(error.what());
    }
    return status == 0 ? util::kExitAllAnalysed : util::kExitUsage;
  }
  // With neither flag the merge gets kEither. The excludes above has already refused both
  // together, so the order of the two tests decides nothing.
  options.expect = csv    ? cluster::MergeOptions::Expect::kCsv
                   : json ? cluster::MergeOptions::Expect::kJson
                          : cluster::MergeOptions::Expect::kEither;
  return cluster::MergeShards(options, out, messages);
}

}  // namespace tarquel::scan
