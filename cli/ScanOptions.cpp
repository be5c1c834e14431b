#include "cli/ScanOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/CpuBudget.h"
#include "cli/MemoryBudget.h"

#ifndef TARQUEL_VERSION
#error "TARQUEL_VERSION must be defined by the build"
#endif

namespace tarquel::scan {

namespace {

constexpr const char* kFooter = R"(Inputs:
  A FOLDER contributes its regular files named *.jpg, *.jpeg or *.png (any
  case), in byte order of their names; with -r its subfolders are descended
  where their names sort (links to folders are not followed). A FILE named on
  the command line or in the list is taken whatever its name. Command-line
  paths come first, then those of --files-from. A path that does not exist, or
  that holds a NUL byte, is an error of that input (exit status 1). A named
  folder that gives no picture, and a dangling link named as a picture, are
  warned about on standard error.

Output, one record per picture, in input order, each flushed when it and all
before it are done:
  text    "fire" or "no fire", the colour measure against its threshold and
          whether it passed, the shape test, the edge pixel count, the size
          and the path (control characters written as \n, \t, \xHH and a
          backslash as \\); errors go to standard error.
  --json  one object a line: file, width, height, color_measure, color,
          shape, fire, edge_pixels; or file and error. A path that is not
          valid UTF-8 is written with U+FFFD for its bad bytes and gains
          "file_bytes": the path with every byte outside printable ASCII,
          and '%', written as %HH.
  --csv   the header file,width,height,color_measure,color,shape,fire,
          edge_pixels,error and one row per picture, quoted as RFC 4180
          asks, lines ended by LF.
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
any order gives every record once.

Resources: --jobs defaults to the CPUs the process may run on (its affinity
mask and cgroup CPU quota). --max-memory bounds the pictures decoded at once
by their declared sizes, about 10 bytes a pixel; a larger picture runs alone.
It defaults to the cgroup memory limit, or half of the physical memory.

Exit status: 0 every input analysed; 1 some input could not be read, decoded
or saved, or the output could not be written (a reader that went away, as in
| head, stops the run quietly); 2 the command line was wrong (unknown option,
bad --jobs, --shard or --max-memory, no inputs, unusable --files-from or save
folder). With --fire-status: 0 some picture shows fire (even if others
failed), 3 none does and all were analysed, 1 none does and some failed.

Examples:
  tarquel-scan photos/                     one line per picture in photos/
  tarquel-scan -r --json archive/ > out.jsonl
  find cams -name '*.jpg' -print0 | tarquel-scan -0 --files-from - --only-fire
  if tarquel-scan -q --fire-status cam.jpg; then echo fire; fi)";

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  ScanOptions options;
  options.jobs = DefaultJobCount(AffinityCpuCount(), CgroupCpuQuota(), kMaxJobs);
  options.maxMemoryBytes = DefaultMemoryBudget(CgroupMemoryLimit(), PhysicalMemoryBytes());
  std::string shardText;
  bool json = false;
  bool csv = false;

  CLI::App app{
      "Decides for every picture given whether it shows fire: the colour test\n"
      "and the flame-shape test, both, with their figures.",
      "tarquel-scan"};
  app.set_version_flag("-V,--version", "tarquel-scan " TARQUEL_VERSION);
  app.get_formatter()->column_width(24);
  app.add_option("PATH", options.paths, "Pictures and folders of pictures")->type_name("");
  app.add_flag("-r,--recursive", options.recursive, "Descend into subfolders of folders");
  app.add_option("--files-from", options.filesFrom,
                 "Also read paths from FILE, one a line ('-': stdin)")
      ->type_name("FILE");
  auto* jsonFlag = app.add_flag("--json", json, "Write JSON Lines");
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
  app.add_option("-j,--jobs", options.jobs, "Pictures analysed at once (default: usable CPUs)")
      ->check(CLI::Range(1u, kMaxJobs))
      ->type_name("N");
  app.add_option("--shard", shardText, "Analyse only share K of N (see Sharding)")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseShard(text) ? "" : "expected K/N with 1 <= K <= N, got '" + text + "'";
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");

  // Reading lists, resources and the reporting of verdicts.
  app.add_flag("-0,--null", options.nulSeparated, "--files-from names end with NUL (find -print0)");
  app.add_option("--max-memory", options.maxMemoryBytes,
                 "Memory for pictures in work (512M, 2G; see Resources)")
      ->type_name("SIZE")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::optional<uint64_t> bytes = ParseByteSize(text);
            if (!bytes) {
              return "expected a size such as 512M or 2G, got '" + text + "'";
            }
            text = std::to_string(*bytes);
            return "";
          },
          ""));
  app.add_flag("--only-fire", options.onlyFire, "Print only the records of pictures with fire");
  app.add_flag("--fire-status", options.fireStatus, "Exit 0 if any fire was found, 3 if none");
  // Shows the defaults worked out for this machine; for checking a deployment, not in --help.
  app.add_flag("--print-limits", options.printLimits)->group("");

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
  if (options.printLimits) {
    out << "jobs " << options.jobs << "\nmax-memory " << options.maxMemoryBytes << "\n";
    return {std::nullopt, kExitAllAnalysed};
  }
  if (options.paths.empty() && options.filesFrom.empty()) {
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
