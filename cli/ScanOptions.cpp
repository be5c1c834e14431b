#include "cli/ScanOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <thread>

#include "cli/ShardAuto.h"

#ifndef TARQUEL_VERSION
#error "TARQUEL_VERSION must be defined by the build"
#endif

namespace tarquel::scan {

namespace {

constexpr const char* kFooter = R"(Inputs:
  A FOLDER contributes its regular files named *.jpg, *.jpeg or *.png (any case), in byte
  order of their names; with -r its subfolders are descended where their names sort (links
  to folders are not followed). A FILE named on the command line or in the list is taken
  whatever its name. Paths on the command line come first, then those of --files-from. A
  path that does not exist is reported as an error of that input (exit status 1).

Output, one record per picture, in input order, each flushed when it and all before it are
done:
  text   FIRE or "no fire", the colour measure, the colour verdict, the shape verdict, the
         edge pixel count, the size and the path; errors go to standard error.
  --json one object a line: file, width, height, color_measure, color, shape, fire,
         edge_pixels; or file and error. A path that is not valid UTF-8 is written with
         U+FFFD for its bad bytes and gains "file_bytes": the path with every byte outside
         printable ASCII, and '%', written as %HH.
  --csv  the header file,width,height,color_measure,color,shape,fire,edge_pixels,error and
         one row per picture, quoted as RFC 4180 asks, lines ended by LF.

Saved grids: DIR/<stem>.mask.png and DIR/<stem>.edges.png, 8-bit grey, 0 or 255, where
<stem> is the file name without its extension; a stem met again in the same run becomes
<stem>-1, <stem>-2 ... by input order. Files from earlier runs are replaced.

Sharding: --shard K/N keeps the inputs whose FNV-1a 64-bit hash of the path's bytes (as
given or found), modulo N, equals K-1. The N shares are disjoint and together hold every
input; concatenating their outputs in any order gives every record once.
--shard auto takes K and N from the batch engine's variables (Slurm SLURM_ARRAY_TASK_*, AWS
Batch AWS_BATCH_JOB_ARRAY_INDEX and _SIZE, Cloud Run CLOUD_RUN_TASK_INDEX and _COUNT,
Kubernetes JOB_COMPLETION_INDEX with --shard-count N or TARQUEL_SHARD_COUNT) and implies
--summary; no variable is read without it.

Cluster runs (docs/CLUSTER.md):
  --root DIR  names every input relative to DIR (resolved once by realpath; inputs compared
              lexically), for hashing, records and saved grids; an input outside DIR is a
              usage error. Grids are then saved as DIR/<relative path>.mask.png, in mirrored
              subfolders, extension kept (a/c.jpg gives a/c.jpg.mask.png).
  --output F  writes to a temporary name beside F and renames it to F only when complete.
  --summary   ends the output with {"summary":{"shard","of","inputs","analysed","errors",
              "analysis_version","selection"}}; with --csv it goes to F.summary.json beside
              --output F instead. Not with text output.
  tarquel-scan merge [--csv|--json] [--output F] SHARD...  joins the outputs of every shard
              of one run into one, sorted by path, or refuses (exit 1) saying why.

Exit status: 0 every input analysed; 1 some input could not be read, decoded or saved, or
standard output was closed early (the run then stops quietly); 2 the command line was wrong
(unknown option, bad --jobs or --shard, no inputs, unusable --files-from or save folder).)";

unsigned DefaultJobs() {
  const unsigned threads = std::thread::hardware_concurrency();
  return std::clamp(threads, 1u, kMaxJobs);
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  ScanOptions options;
  options.jobs = DefaultJobs();
  std::string shardText;
  std::optional<uint64_t> shardCount;
  bool json = false;
  bool csv = false;

  CLI::App app{
      "Decides for every picture given whether it shows fire: the colour test and the "
      "flame-shape test, both, with their figures.",
      "tarquel-scan"};
  app.set_version_flag("--version", "tarquel-scan " TARQUEL_VERSION);
  app.add_option("PATH", options.paths, "Pictures and folders of pictures")->type_name("");
  app.add_flag("-r,--recursive", options.recursive, "Descend into subfolders of folders");
  app.add_option("--files-from", options.filesFrom,
                 "Also read paths from FILE, one a line ('-' for standard input)")
      ->type_name("FILE");
  auto* jsonFlag = app.add_flag("--json", json, "Write JSON Lines");
  app.add_flag("--csv", csv, "Write CSV with a header row")->excludes(jsonFlag);
  app.add_option("--save-mask", options.saveMaskFolder,
                 "Save each colour mask as DIR/<stem>.mask.png (DIR is created)")
      ->type_name("DIR");
  app.add_option("--save-edges", options.saveEdgesFolder,
                 "Save each edge map as DIR/<stem>.edges.png (DIR is created)")
      ->type_name("DIR");
  app.add_option("-j,--jobs", options.jobs, "Pictures analysed at once (default: one per core)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  app.add_option("--shard", shardText,
                 "Analyse only share K of N, or the share the batch engine gives (auto)")
      ->type_name("K/N|auto")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "auto" || ParseShard(text)
                       ? ""
                       : "expected K/N with 1 <= K <= N or auto, got '" + text + "'";
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
  // Cluster runs.
  app.add_option("--shard-count", shardCount, "With --shard auto: N where the engine sets none")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  app.add_option("--root", options.root, "Name inputs relative to DIR (hashes, records, grids)")
      ->type_name("DIR");
  app.add_option("--output", options.outputFile,
                 "Write to FILE, renamed into place only when complete")
      ->type_name("FILE");
  app.add_flag("--summary", options.summary, "End the output with a summary record");
  app.footer(kFooter);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("tarquel-scan: ") + error.what() +
           "\nRun with --help for more information.\n";
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return {std::nullopt, status == 0 ? kExitAllAnalysed : kExitUsage};
  }
  if (options.paths.empty() && options.filesFrom.empty()) {
    err << "tarquel-scan: no inputs: give at least one PATH or --files-from FILE\n"
           "Run with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  options.format = json ? OutputFormat::kJson : csv ? OutputFormat::kCsv : OutputFormat::kText;
  const auto usage = [&](const std::string& message) {
    err << "tarquel-scan: " << message << "\nRun with --help for more information.\n";
    return ParsedCommandLine{std::nullopt, kExitUsage};
  };
  if (shardCount && shardText != "auto") {
    return usage("--shard-count is only for --shard auto");
  }
  if (shardText == "auto") {
    const AutoShard resolved = ResolveAutoShard(ProcessEnvironment(), shardCount);
    if (!resolved.shard) {
      return usage(resolved.error);
    }
    options.shard = *resolved.shard;
    options.summary = true;
  } else if (!shardText.empty()) {
    options.shard = *ParseShard(shardText);
  }
  if (options.summary && options.format == OutputFormat::kText) {
    return usage("a summary record needs --json or --csv (--summary, --shard auto)");
  }
  if (options.summary && options.format == OutputFormat::kCsv && options.outputFile.empty()) {
    return usage(
        "a CSV summary goes to FILE.summary.json beside --output FILE: give --output "
        "(--summary, --shard auto)");
  }
  return {std::move(options), kExitAllAnalysed};
}

}  // namespace tarquel::scan
