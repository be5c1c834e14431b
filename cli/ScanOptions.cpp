/*
 * Turns the command line into one of three commands, a scan, a store command or a folder watch, or
 * into an exit status alone when help, a limits printout or a usage error ends the run. Defaults
 * worked out from the machine are set first, and CLI11 overwrites those whose option is given.
 * Rules that span several options are checked after parsing, in an order that matters: an
 * automatic shard switches the summary on before the summary is checked, and the format and store
 * settings are ready before a command copies them.
 */
#include "cli/ScanOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>

#include "cluster/ShardAuto.h"
#include "engine/CpuBudget.h"
#include "engine/MemoryBudget.h"
#include "store/AnalysisVersion.h"
#include "util/Messages.h"
#include "util/Numbers.h"
#include "version/Version.h"

namespace tarquel::scan {

namespace {

// A raw string, so quotes, backslashes and line breaks reach the help as typed; the first closing
// parenthesis followed directly by a double quote ends it, so that pair must not occur in the
// text. Some sentences restate values set in the code below, such as the watch's default of 4
// pictures at once, and have to change with them.
constexpr const char* kFooter = R"(Inputs:
  A FOLDER contributes its regular files named *.jpg, *.jpeg or *.png (any
  case), in byte order of their names; with -r its subfolders are descended
  where their names sort (links to folders are not followed). A FILE named on
  the command line or in the list is taken whatever its name. Command-line
  paths come first, then those of --files-from. A path that does not exist, or
  that holds a NUL byte, is an error of that input (exit status 1). A named
  folder that gives no picture, and a dangling link named as a picture, are
  warned about on standard error. Links are followed where a person named
  them: a PATH or a listed name is opened as given. A link met in a folder the
  tool lists, under --root or in the watched folder is refused ("symbolic link
  not followed") unless --follow-links; under --root and in the watched folder
  nothing outside that folder is ever opened. Every picture is opened without
  waiting (a FIFO is "not a regular file") and checked before it is read.

Output, one record per picture, in input order, each flushed when it and all
before it are done:
  text    "fire" or "no fire", the colour measure against its threshold
          (colour 419 > 90, or colour 0 ≤ 90), the shape test's reason (shape
          passes, shape: too short, or the first condition that failed and how:
          shape fails b (first column 212 ≤ 259.5)), the edge pixel count, the
          size and the path (control characters, C1, bidi and other format
          controls written as \n, \t, \xHH and a backslash as \\, as in every
          message); errors go to standard error.
  --json  one object a line: file, width, height, orientation (a tag of 2 to
          8 only), color_measure, color, shape, fire (true or false),
          edge_pixels, and "explain", the evidence:
          "color" (rule_pixels, dilated_pixels, measure: color_measure,
          threshold, margin, near_miss) and "shape" (top_sum, bottom_sum,
          upper_row, upper_first, upper_last, lower_row, lower_first,
          lower_last, checks: a..e each with id, name, value, bound, pass;
          first_failed, near_miss; or too_short); or file and error. A path
          that is not valid UTF-8 is written with U+FFFD for its bad bytes and
          gains "file_bytes": the path with every byte outside printable
          ASCII, and '%', written as %HH.
  --csv   the header file,width,height,color_measure,color,shape,fire,
          edge_pixels, the evidence rule_pixels, dilated_pixels, margin,
          color_near_miss (color_measure 81 to 90), shape_too_short, top_sum,
          bottom_sum, upper_row, upper_first, upper_last, lower_row,
          lower_first, lower_last, a_value, a_bound, a_pass ... e_value,
          e_bound, e_pass, first_failed, shape_near_miss, orientation (2 to 8,
          else empty), then error; one row
          per picture (verdicts and flags 1/0, a column the scans did not find
          empty), quoted as RFC 4180 asks, lines ended by LF. A text cell
          starting with = + - @ ' or a tab or CR gets a leading ' (no
          spreadsheet formula); on a terminal text cells are escaped as above.
  A summary (pictures, with fire, errors, seconds, photos per second) and, on
  a terminal, a progress bar go to standard error unless -q.

Saved grids: DIR/<stem>.mask.png and DIR/<stem>.edges.png, greyscale PNGs of
1 bit a pixel that read back as 0 or 255, where <stem> is the file name
without its extension; a stem met again in the same run becomes <stem>-1,
<stem>-2 ... by input order. --save-overlay writes DIR/<stem>.overlay.jpg:
the photo, at most 2048 pixels on its long side, with the mask in red and the
edges in cyan. Each file is written under a hidden name and renamed into place
when complete, so an earlier file is replaced only by a whole new one. Records
name the files saved: mask_file, edges_file, overlay_file (CSV: extra columns).

Report: --report DIR writes DIR/index.html, a page that opens from disk with
a card per picture (thumbnail, verdict, reason, mask and edge layers, the
overlay on a click), filters, sorting and search; DIR/thumbs and DIR/overlays
hold its pictures. It is built beside DIR and swapped in whole at the end; an
existing DIR that is not an earlier report is refused (exit status 2).

Sharding: --shard K/N keeps the inputs whose FNV-1a 64-bit hash
of the path's bytes (as given or found), modulo N, equals K-1. The N shares
are disjoint and together hold every input; concatenating their outputs in
any order gives every record once. --shard auto takes K and N from the batch
engine's variables (Slurm SLURM_ARRAY_TASK_*, AWS Batch
AWS_BATCH_JOB_ARRAY_INDEX and _SIZE, Cloud Run CLOUD_RUN_TASK_INDEX and
_COUNT, Kubernetes JOB_COMPLETION_INDEX with --shard-count N or
TARQUEL_SHARD_COUNT) and implies --summary; no variable is read without it.

Cluster runs (docs/CLUSTER.md):
  --root DIR   names every input relative to DIR (resolved once by realpath;
               inputs compared lexically), for hashing, records and saved
               grids; an input outside DIR is a usage error. Grids are then
               saved as DIR/<relative path>.mask.png in mirrored subfolders,
               extension kept (a/c.jpg gives a/c.jpg.mask.png).
  --output F   writes to a temporary name beside F and renames it to F only
               when complete.
  --summary    ends the output with {"summary":{"shard","of","inputs",
               "analysed","errors","analysis_version","selection",
               "selection_inputs"}}; with --csv it goes to F.summary.json
               beside --output F instead. Not with text output.
  tarquel-scan merge [--csv|--json] [--output F] [--max-line B] SHARD...
               joins the outputs of every shard of one run into one, sorted
               by path, or refuses (exit 1) saying why; every record is
               checked against its evidence, its shard and the summaries.

Store: --store FILE keeps, per file, its device, inode, size, modification
and change time, the SHA-256 of its content, the analysis version and the
figures. A file whose key matches is answered without being decoded; a moved
or restored copy is recognised by its content. A JSON record then ends with
"cached": true (false when analysed now), a CSV row with a "cached" column
(1/0); the text line is unchanged. --verify hashes every file. With
--save-mask or --save-edges every picture is analysed (the grids must be
made) and stored. --list prints the stored records, --prune drops those of
files that are gone.

Watch: --watch DIR (-r for subfolders) analyses the pictures in DIR, then
each new or replaced one once its size and time held still for --settle
seconds and its end marker is there; dot files and *.part, *.tmp,
*.crdownload and names holding ".in." are skipped. It analyses --jobs
pictures at once (default 4, or the usable CPUs when more) and writes each
record as soon as its picture is done, so a slow picture delays no other.
--exec CMD [--exec-arg ARG ...] runs CMD (no shell) per result with
TARQUEL_FILE, TARQUEL_FIRE, TARQUEL_COLOR_MEASURE, TARQUEL_RECORD and
TARQUEL_ERROR in its environment; of the watcher's own variables it sees
only PATH, LANG, LC_*, TZ, HOME, TARQUEL_* and those named by --exec-env
NAME. SIGINT and SIGTERM end the watch cleanly (exit 0).

Orientation: a picture is analysed upright, turned as its EXIF orientation
tag says (JPEG APP1 Exif, PNG eXIf; 1 to 8), before anything else; the record
gives the size after turning and, for a tag other than 1, "orientation" (JSON
key, CSV column before error, "1280x1920 orientation 6" in text).
--keep-orientation analyses the pixels as stored.

Hostile input (docs/ROBUSTNESS.md): a picture that takes longer than
--picture-timeout seconds (5) to decode and analyse gets the error "took
longer than 5 s"; one whose header declares more than 500 million pixel passes
(pixels times a JPEG's scans, or times 7 for an interlaced PNG) "too costly to
decode: W × H pixels × N scans". --sandbox decodes in worker processes locked
down by seccomp and resource limits, each killed at the time limit and
replaced after a crash, its picture's error then "the decoding worker
failed: killed by signal 11 ..."; the watch does so by default, --no-sandbox
not.

Resources: --jobs defaults to the CPUs the process may run on (its affinity
mask and cgroup CPU quota). --threads lets the edge detector of one picture
use up to N threads (one per half megapixel, two from half a megapixel on, one
below); by default the usable CPUs that other running programs leave free,
shared among the pictures in work at once, the same way, so one picture alone
on an idle machine gets them all and on a busy one a single thread. The records
are the same whatever the count. The largest files start first; the records
still come out in input order. --max-memory bounds the pictures decoded at
once by their declared sizes, about 8 bytes a pixel (10 with --save-overlay
or --report); a larger picture runs alone. It defaults to the cgroup memory
limit, or half of the physical memory.

Exit status: 0 every input analysed; 1 some input could not be read, decoded
or saved, or the output could not be written (a reader that went away, as in
| head, stops the run quietly); 2 the command line was wrong (unknown option,
bad --jobs, --shard or --max-memory, no inputs, unusable --files-from, save
folder or --store). With --fire-status: 0 some picture shows fire (even if
others failed), 3 none does and all were analysed, 1 none does and some
failed.

Examples:
  tarquel-scan photos/                     one line per picture in photos/
  tarquel-scan -r --json archive/ > out.jsonl
  find cams -name '*.jpg' -print0 | tarquel-scan -0 --files-from - --only-fire
  if tarquel-scan -q --fire-status cam.jpg; then echo fire; fi)";

}  // namespace

// Works in three phases: bind each option to a field or a local, let CLI11 parse and check the
// single values, then check the combinations and pack the settings into a Command. A result
// without a command means there is nothing to run, and its status says why: kExitUsage for a wrong
// command line, kExitAllAnalysed after help, the version or the limits.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  ScanOptions options;
  // Kept apart from jobs, which -j may change: the watch still needs the machine's own count for
  // its default and passes both numbers on.
  options.usableCpus =
      engine::DefaultJobCount(engine::AffinityCpuCount(), engine::CgroupCpuQuota(), kMaxJobs);
  // Stands only while -j is absent, since CLI11 leaves a bound variable untouched when its option
  // is not given. The memory budget below relies on the same rule.
  options.jobs = options.usableCpus;
  options.otherRunnable = engine::OtherRunnableTasks();
  options.maxMemoryBytes =
      engine::DefaultMemoryBudget(engine::CgroupMemoryLimit(), engine::PhysicalMemoryBytes());
  // These locals take values that are converted, compared with each other or sent to another
  // command's settings once parsing is over. CLI11 keeps references to them, so they have to
  // outlive app.parse.
  std::string storePath;
  bool list = false;
  bool prune = false;
  bool printLimits = false;
  watch::WatchOptions watching;
  std::string shardText;
  // Optional so that a count that was not given can be told from one that was; a given count
  // without an automatic shard is refused below.
  std::optional<uint64_t> shardCount;
  bool json = false;
  bool csv = false;

  CLI::App app{
      "Decides for every picture given whether it shows fire: the colour test\n"
      "and the flame-shape test, both, with their figures.",
      "tarquel-scan"};
  // Parsing stops at this flag by throwing, as it does for --help, so both end in the catch below
  // with status 0.
  app.set_version_flag("-V,--version", std::string("tarquel-scan ") + kVersionText);
  app.get_formatter()->column_width(24);
  // A name without dashes makes this a positional option. It is not marked as required because
  // --files-from, --list, --prune and --watch do without it; the check for missing inputs follows
  // after parsing.
  app.add_option("PATH", options.paths, "Pictures and folders of pictures")->type_name("");
  app.add_flag("-r,--recursive", options.recursive, "Descend into subfolders of folders");
  app.add_option("--files-from", options.filesFrom,
                 "Also read paths from FILE, one a line ('-': stdin)")
      ->type_name("FILE");
  auto* jsonFlag = app.add_flag("--json", json, "Write JSON Lines");
  // CLI11 applies excludes in both directions, so the pair is refused whichever flag comes first.
  app.add_flag("--csv", csv, "Write CSV with a header row")->excludes(jsonFlag);
  app.add_option("--save-mask", options.saveMaskFolder, "Save colour masks as DIR/<stem>.mask.png")
      ->type_name("DIR");
  app.add_option("--save-edges", options.saveEdgesFolder, "Save edge maps as DIR/<stem>.edges.png")
      ->type_name("DIR");
  app.add_option("--save-overlay", options.saveOverlayFolder,
                 "Save overlays as DIR/<stem>.overlay.jpg")
      ->type_name("DIR");
  app.add_option("--report", options.reportFolder, "Make a report page of the run in DIR")
      ->type_name("DIR");
  // The option itself is kept because jobs already holds a machine default: only its count tells a
  // typed -j 4 from a default that happens to be 4. The range is checked on typed values only.
  auto* jobsOption =
      app.add_option("-j,--jobs", options.jobs, "Pictures analysed at once (default: usable CPUs)")
          ->check(CLI::Range(1u, kMaxJobs))
          ->type_name("N");
  app.add_option("--threads", options.threads, "Threads for one picture's edges (see Resources)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  app.add_option("--shard", shardText, "Analyse only share K of N, or the engine's share")
      ->type_name("K/N|auto")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // An empty return accepts the value, and any other text becomes the error CLI11
            // reports. The parsed share is discarded here and worked out again after parsing,
            // because "auto" has no share until the environment is read.
            return text == "auto" || cluster::ParseShard(text)
                       ? ""
                       : "expected K/N with 1 <= K <= N or auto, got '" + text + "'";
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
  app.add_flag("--follow-links", options.followLinks,
               "Follow links met in folders, --root, --watch (Inputs)");

  // Reading lists, resources and the reporting of verdicts.
  app.add_flag("-0,--null", options.nulSeparated, "--files-from names end with NUL (find -print0)");
  // Uses transform rather than check because the validator has to change the text: a check may
  // only accept or refuse it, and the integer field could not take a size with a suffix.
  app.add_option("--max-memory", options.maxMemoryBytes,
                 "Memory for pictures in work (512M, 2G; see Resources)")
      ->type_name("SIZE")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::optional<uint64_t> bytes = util::ParseByteSize(text);
            if (!bytes) {
              return "expected a size such as 512M or 2G, got '" + text + "'";
            }
            // Rewrites the argument in place as plain decimal digits, the form CLI11 converts to
            // the bound number next.
            text = std::to_string(*bytes);
            return "";
          },
          ""));
  app.add_flag("--only-fire", options.onlyFire, "Print only the records of pictures with fire");
  app.add_flag("--fire-status", options.fireStatus, "Exit 0 if any fire was found, 3 if none");
  app.add_option("--picture-timeout", options.pictureTimeoutSeconds,
                 "Give up on a picture after SECONDS (default 5, 0: never)")
      ->check(CLI::Range(0.0, 1e6))
      ->type_name("SECONDS");
  // Kept so that --no-sandbox can exclude it; giving both is refused during parsing.
  auto* sandboxFlag =
      app.add_flag("--sandbox", options.sandbox, "Decode in locked-down workers (see Hostile)");
  // A flag of its own, since a false options.sandbox cannot tell "not mentioned" from "refused",
  // and the watch, which decodes in workers by default, has to know the difference.
  bool noSandbox = false;
  app.add_flag("--no-sandbox", noSandbox, "With --watch: decode in this process")
      ->excludes(sandboxFlag);
  app.add_flag("--keep-orientation", options.keepOrientation,
               "Analyse pictures as stored, not turned by their tag");
  // Shows the defaults worked out for this machine; for checking a deployment, not in --help.
  app.add_flag("--print-limits", printLimits)->group("");

  // Cluster runs.
  app.add_option("--shard-count", shardCount, "With --shard auto: N where the engine sets none")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  app.add_option("--root", options.root, "Name inputs relative to DIR (hashes, records, grids)")
      ->type_name("DIR");
  app.add_option("--output", options.outputFile,
                 "Write to FILE, renamed into place only when complete")
      ->type_name("FILE");
  // May also be switched on after parsing by an automatic shard, so the rules for summaries are
  // checked later and not through CLI11.
  app.add_flag("--summary", options.summary, "End the output with a summary record");

  // The result store and the watched folder.
  auto* storeOption =
      app.add_option("--store", storePath, "Keep results in SQLite FILE; answer unchanged files")
          ->type_name("FILE")
          ->group("Store and watch");
  // With needs, CLI11 refuses this flag during parsing when --store is absent. --list and --prune
  // below are bound to the store in the same way.
  app.add_flag("--verify", options.verify, "With --store: hash every file, trust no file times")
      ->needs(storeOption)
      ->group("Store and watch");
  app.add_flag("--list", list, "With --store: print the stored records, scan nothing")
      ->needs(storeOption)
      ->group("Store and watch");
  app.add_flag("--prune", prune, "With --store: drop records of files that are gone")
      ->needs(storeOption)
      ->group("Store and watch");
  auto* watchOption =
      app.add_option("--watch", watching.folder, "Analyse DIR, then each picture as it arrives")
          ->type_name("DIR")
          ->group("Store and watch");
  // Shared by the two intervals that must be longer than zero. --settle has a range of its own
  // because 0 is allowed there.
  const auto positiveSeconds = CLI::Range(0.01, 1e7);
  app.add_option("--rescan", watching.rescanSeconds, "With --watch: full rescan this often (300)")
      ->check(positiveSeconds)
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  app.add_option("--poll", watching.pollSeconds, "With --watch: no inotify, rescan this often")
      ->check(positiveSeconds)
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  app.add_option("--settle", watching.settleSeconds, "With --watch: wait until a file is still (2)")
      ->check(CLI::Range(0.0, 1e5))
      ->needs(watchOption)
      ->type_name("SECONDS")
      ->group("Store and watch");
  // Program and arguments are collected apart and joined after parsing, so their order on the
  // command line does not matter.
  std::string execProgram;
  std::vector<std::string> execArgs;
  // Needs the watch and is itself needed by the other --exec options, so the requirement chains:
  // --exec-arg without --exec is refused, and so is --exec without --watch.
  auto* execOption =
      app.add_option("--exec", execProgram, "With --watch: run CMD per result (no shell)")
          ->needs(watchOption)
          ->type_name("CMD")
          ->group("Store and watch");
  app.add_option("--exec-arg", execArgs, "One more argument of the --exec command, repeatable")
      ->needs(execOption)
      ->type_name("ARG")
      ->group("Store and watch");
  app.add_option("--exec-env", watching.execEnv,
                 "One more variable the --exec command sees, repeatable")
      ->needs(execOption)
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](std::string& name) -> std::string {
            // An environment entry is split at its first '=', so no variable can be matched by a
            // name that holds one. This also refuses NAME=value, which would otherwise look like a
            // way to set the variable.
            return !name.empty() && name.find('=') == std::string::npos
                       ? ""
                       : "expected a variable's name, got '" + name + "'";
          },
          ""))
      ->group("Store and watch");
  app.add_option("--exec-jobs", watching.execJobs, "Commands of --exec running at once (default 4)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->needs(execOption)
      ->type_name("N")
      ->group("Store and watch");
  // The value that stands when --exec-on is absent. IsMember refuses a third word, so the
  // comparison with "fire" after parsing settles the choice: whatever is not "fire" is "all".
  std::string execOn = "all";
  app.add_option("--exec-on", execOn, "Run the --exec command for all results or only fire")
      ->check(CLI::IsMember({"all", "fire"}))
      ->needs(execOption)
      ->type_name("all|fire")
      ->group("Store and watch");

  app.footer(kFooter);
  // Gives parse errors the same shape as those of the usage lambda below, so the two should change
  // together. CLI11 calls it for failures only, not for help or the version.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return util::ProgramMessage("tarquel-scan", error.what()) +
           "Run with --help for more information.\n";
  });

  try {
    // Conversions, ranges, excludes and needs are all settled in this call. It may throw with some
    // variables already overwritten, so the catch returns no command rather than a half-filled
    // one.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Prints help or the version to out and returns 0, or prints the failure message to err and
    // returns a code that depends on the kind of error. Those codes are folded into kExitUsage so
    // that a caller sees a single status for a wrong command line.
    const int status = app.exit(error, out, err);
    return {std::nullopt, status == 0 ? kExitAllAnalysed : kExitUsage};
  }
  // Reports a broken rule between options, which CLI11 was not told about, and returns the
  // finished result, so each check below can leave with a single return statement.
  const auto usage = [&](const std::string& message) {
    err << util::ProgramMessage("tarquel-scan", message)
        << "Run with --help for more information.\n";
    return ParsedCommandLine{std::nullopt, kExitUsage};
  };
  // Comes after parsing, so given values show up: with -j 3 the first line is "jobs 3". It also
  // comes before the check for inputs, so no PATH is needed.
  if (printLimits) {
    out << "jobs " << options.jobs << "\nmax-memory " << options.maxMemoryBytes << "\n";
    return {std::nullopt, kExitAllAnalysed};
  }
  const bool watch = !watching.folder.empty();
  const bool jobsGiven = jobsOption->count() > 0;
  // These three modes take their files from the store or the watched folder. The value serves
  // twice: first to refuse inputs that were named anyway, then to waive the demand for at least
  // one.
  const bool needsNoInputs = list || prune || watch;
  if (needsNoInputs && (!options.paths.empty() || !options.filesFrom.empty())) {
    return usage("--list, --prune and --watch take no PATH or --files-from");
  }
  // --list and --prune are not excluded from each other: a store command carries both flags, so
  // one run may ask for both.
  if (watch && (list || prune || !options.saveMaskFolder.empty() ||
                !options.saveEdgesFolder.empty() || !shardText.empty())) {
    return usage(
        "--watch cannot be combined with --list, --prune, --save-mask, --save-edges or --shard");
  }
  // Looks only at whether a source of inputs was named. The list behind --files-from is not opened
  // here, so an empty one passes this check.
  if (!needsNoInputs && options.paths.empty() && options.filesFrom.empty()) {
    return usage("no inputs: give at least one PATH or --files-from FILE");
  }
  // At most one of the two flags is set, so the order of the tests has no effect. The format has
  // to be known before the summary rules below, which depend on it.
  options.format = json  ? records::RecordFormat::kJson
                   : csv ? records::RecordFormat::kCsv
                         : records::RecordFormat::kText;
  // Only collects settings, without opening the database. The store is filled in before the
  // branches for store commands and the watch, as both copy it.
  if (!storePath.empty()) {
    store::StoreOptions opening;
    opening.path = storePath;
    // The orientation setting goes into the version because a picture analysed as stored and the
    // same picture turned upright can give different figures, and a stored result may only answer
    // for the analysis that made it.
    opening.analysisVersion = store::AnalysisVersion(options.keepOrientation);
    options.store = opening;
  }
  // Only the watch branch below reads noSandbox, so in a scan the flag would be silently ignored.
  if (noSandbox && !watch) {
    return usage("--no-sandbox is only for --watch (a scan decodes in-process unless --sandbox)");
  }
  // shardText is empty when --shard is absent, so this refuses a lone --shard-count as well as
  // --shard 1/4 --shard-count 4.
  if (shardCount && shardText != "auto") {
    return usage("--shard-count is only for --shard auto");
  }
  // The batch engine's variables are consulted in this branch only. A failure to resolve them is a
  // usage error, so a task never falls back to scanning the whole input.
  if (shardText == "auto") {
    const cluster::AutoShard resolved =
        cluster::ResolveAutoShard(cluster::ProcessEnvironment(), shardCount);
    if (!resolved.shard) {
      return usage(resolved.error);
    }
    options.shard = *resolved.shard;
    // Has to precede the two checks below: --shard auto with text output is then refused just as
    // an explicit --summary would be.
    options.summary = true;
  } else if (!shardText.empty()) {
    // The validator has already refused any text that ParseShard cannot read, so the result holds
    // a value here.
    options.shard = *cluster::ParseShard(shardText);
  }
  if (options.summary && options.format == records::RecordFormat::kText) {
    return usage("a summary record needs --json or --csv (--summary, --shard auto)");
  }
  // JSON Lines can carry the summary as a last line of the output, but for CSV it is a separate
  // file named after the output: --output run.csv leads to run.csv.summary.json. Without --output
  // there is no name to build on.
  if (options.summary && options.format == records::RecordFormat::kCsv &&
      options.outputFile.empty()) {
    return usage(
        "a CSV summary goes to FILE.summary.json beside --output FILE: give --output "
        "(--summary, --shard auto)");
  }
  // Placed after the shared checks, so these hold for store commands too: --list --summary without
  // --json or --csv has already been refused.
  if (list || prune) {
    StoreCommandOptions command;
    command.store = *options.store;
    command.list = list;
    command.prune = prune;
    command.format = options.format;
    command.quiet = options.quiet;
    return {Command(std::move(command)), kExitAllAnalysed};
  }
  if (watch) {
    // The program goes in first and its arguments follow in the order given: --exec-arg a --exec
    // run --exec-arg b yields run, a, b. Without --exec the list stays empty.
    if (!execProgram.empty()) {
      watching.exec.push_back(execProgram);
      watching.exec.insert(watching.exec.end(), execArgs.begin(), execArgs.end());
    }
    watching.execOnFireOnly = execOn == "fire";
    watching.recursive = options.recursive;
    watching.followLinks = options.followLinks;
    watching.format = options.format;
    watching.quiet = options.quiet;
    watching.store = options.store;
    watching.verify = options.verify;
    watching.cpu.usableCpus = options.usableCpus;
    watching.cpu.jobs = options.jobs;
    watching.cpu.threads = options.threads;
    watching.cpu.otherRunnable = options.otherRunnable;
    // At least four at once, so that a slow picture or three never hold back the next upload.
    watching.jobs = jobsGiven ? options.jobs : std::max(4u, options.usableCpus);
    // Replaces the count copied above, because the watch may run more pictures at once than a scan
    // would. With 2 usable CPUs and no -j, options.jobs is 2 but the watch runs 4; with -j 2 both
    // are 2. The CPU settings have to name the number really used.
    watching.cpu.jobs = watching.jobs;
    watching.memoryBudgetBytes = options.maxMemoryBytes;
    watching.pictureTimeoutSeconds = options.pictureTimeoutSeconds;
    // Looks at noSandbox and not at options.sandbox, so a watch uses the workers unless told
    // otherwise, and adding --sandbox to it is accepted but changes nothing.
    watching.sandbox = !noSandbox;
    watching.keepOrientation = options.keepOrientation;
    return {Command(std::move(watching)), kExitAllAnalysed};
  }
  // The plain scan, reached when none of the other modes has returned. The options are moved
  // because they may hold a long list of paths, and nothing reads them afterwards.
  return {Command(std::move(options)), kExitAllAnalysed};
}

}  // namespace tarquel::scan
