#include "cli/ScanOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <thread>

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

Exit status: 0 every input analysed; 1 some input could not be read, decoded or saved, or
standard output was closed early (the run then stops quietly); 2 the command line was wrong
(unknown option, bad --jobs or --shard, no inputs, unusable --files-from or save folder, or an unusable --store).

Store: --store FILE keeps, per file, its device, inode, size, modification and change time,
the SHA-256 of its content, the analysis version and the figures. A file whose key matches
is answered without being decoded; a moved or restored copy is recognised by its content. A
JSON record then ends with "cached": true (false when analysed now), a CSV row with a
"cached" column (1/0); the text line is unchanged. --verify hashes every file. With
--save-mask or --save-edges every picture is analysed (the grids must be made) and stored.
--list prints the stored records, --prune drops those of files that are gone.

Watch: --watch DIR (-r for subfolders) analyses the pictures in DIR, then each new or
replaced one once its size and time held still for --settle seconds and its end marker is
there; dot files and *.part, *.tmp, *.crdownload and names holding ".in." are skipped.
--exec CMD [--exec-arg ARG ...] runs CMD (no shell) per result with TARQUEL_FILE,
TARQUEL_FIRE, TARQUEL_COLOR_MEASURE and TARQUEL_RECORD in its environment. SIGINT and SIGTERM
end the watch cleanly (exit 0).)";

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
  app.add_option("--shard", shardText, "Analyse only share K of N (see Sharding below)")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseShard(text) ? "" : "expected K/N with 1 <= K <= N, got '" + text + "'";
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");

  // The result store and the watched folder.
  auto* storeOption =
      app.add_option("--store", options.storePath,
                     "Keep results in the SQLite FILE; unchanged files are answered from it")
          ->type_name("FILE")
          ->group("Store and watch");
  app.add_flag("--verify", options.verify, "With --store: hash every file, trust no file times")
      ->needs(storeOption)
      ->group("Store and watch");
  app.add_flag("--list", options.list, "With --store: print the stored records, scan nothing")
      ->needs(storeOption)
      ->group("Store and watch");
  app.add_flag("--prune", options.prune, "With --store: drop records of files that are gone")
      ->needs(storeOption)
      ->group("Store and watch");
  auto* watchOption =
      app.add_option("--watch", options.watchFolder,
                     "Analyse DIR's pictures, then every new or replaced one as it arrives")
          ->type_name("DIR")
          ->group("Store and watch");
  const auto positiveSeconds = CLI::Range(0.01, 1e7);
  app.add_option("--rescan", options.rescanSeconds,
                 "With --watch: full rescan every SECONDS as a safety net (default 300)")
      ->check(positiveSeconds)
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  app.add_option("--poll", options.pollSeconds,
                 "With --watch: no inotify, a rescan every SECONDS (for network folders)")
      ->check(positiveSeconds)
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  app.add_option("--settle", options.settleSeconds,
                 "With --watch: a file is taken after its size and time held for SECONDS "
                 "(default 2)")
      ->check(CLI::Range(0.0, 1e5))
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  std::string execProgram;
  std::vector<std::string> execArgs;
  auto* execOption =
      app.add_option("--exec", execProgram,
                     "With --watch: run CMD for every result (no shell; see Watch below)")
          ->needs(watchOption)
          ->type_name("CMD")
          ->group("Store and watch");
  app.add_option("--exec-arg", execArgs, "One more argument of the --exec command, repeatable")
      ->needs(execOption)
      ->type_name("ARG")
      ->group("Store and watch");
  app.add_option("--exec-jobs", options.execJobs, "Commands of --exec running at once (default 4)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->needs(execOption)
      ->type_name("N")
      ->group("Store and watch");
  std::string execOn = "all";
  app.add_option("--exec-on", execOn, "Run the --exec command for all results or only fire")
      ->check(CLI::IsMember({"all", "fire"}))
      ->needs(execOption)
      ->type_name("all|fire")
      ->group("Store and watch");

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
  if (!execProgram.empty()) {
    options.exec.push_back(execProgram);
    options.exec.insert(options.exec.end(), execArgs.begin(), execArgs.end());
  }
  options.execOnFireOnly = execOn == "fire";
  const bool needsNoInputs = options.list || options.prune || !options.watchFolder.empty();
  if (needsNoInputs && (!options.paths.empty() || !options.filesFrom.empty())) {
    err << "tarquel-scan: --list, --prune and --watch take no PATH or --files-from\n"
           "Run with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  if (!options.watchFolder.empty() &&
      (options.list || options.prune || !options.saveMaskFolder.empty() ||
       !options.saveEdgesFolder.empty() || !shardText.empty())) {
    err << "tarquel-scan: --watch cannot be combined with --list, --prune, --save-mask, "
           "--save-edges or --shard\n"
           "Run with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  if (!needsNoInputs && options.paths.empty() && options.filesFrom.empty()) {
    err << "tarquel-scan: no inputs: give at least one PATH or --files-from FILE\n"
           "Run with --help for more information.\n";
    return {std::nullopt, kExitUsage};
  }
  if (!shardText.empty()) {
    options.shard = *ParseShard(shardText);
  }
  options.format = json ? OutputFormat::kJson : csv ? OutputFormat::kCsv : OutputFormat::kText;
  return {std::move(options), kExitAllAnalysed};
}

}  // namespace tarquel::scan
