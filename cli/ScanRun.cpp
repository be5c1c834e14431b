#include "cli/ScanRun.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "cli/AnalysisVersion.h"
#include "cli/AtomicOutput.h"
#include "cli/CpuBudget.h"
#include "cli/InputGathering.h"
#include "cli/MemoryBudget.h"
#include "cli/NulPathList.h"
#include "cli/OrderedRunner.h"
#include "cli/OutputFormats.h"
#include "cli/OutputNames.h"
#include "cli/PictureHeader.h"
#include "cli/PictureScan.h"
#include "cli/ProgressBar.h"
#include "cli/ReportWriter.h"
#include "cli/RunRoot.h"
#include "cli/StoreCommands.h"
#include "cli/StoredScan.h"
#include "cli/SummaryRecord.h"
#include "cli/TextEscape.h"
#include "cli/WatchRun.h"

namespace tarquel::scan {

namespace {

// Results that may wait for an earlier, slower picture, per job. They hold only a record,
// never a picture, so a few per job cost next to nothing.
constexpr std::size_t kWaitingResultsPerJob = 4;

// Writes text and flushes; false with errno set when either fails.
bool WriteAndFlush(std::FILE* stream, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    return false;
  }
  return std::fflush(stream) == 0;
}

bool ReadListedPaths(const std::string& listPath, bool nulSeparated,
                     std::vector<std::string>& paths, std::FILE* err) {
  const auto read = [nulSeparated](std::istream& list) {
    return nulSeparated ? ReadNulSeparatedPathList(list) : ReadPathList(list);
  };
  std::vector<std::string> listed;
  if (listPath == "-") {
    listed = read(std::cin);
  } else {
    std::ifstream list(listPath);
    if (!list.is_open()) {
      const std::string reason = std::system_category().message(errno);
      std::fprintf(err, "tarquel-scan: --files-from: cannot open '%s': %s\n", listPath.c_str(),
                   reason.c_str());
      return false;
    }
    listed = read(list);
    if (list.bad()) {
      std::fprintf(err, "tarquel-scan: --files-from: cannot read '%s'\n", listPath.c_str());
      return false;
    }
  }
  paths.insert(paths.end(), listed.begin(), listed.end());
  return true;
}

bool MakeFolder(const char* option, const std::string& folder, std::FILE* err) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  if (!error && !std::filesystem::is_directory(std::filesystem::path(folder), error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    std::fprintf(err, "tarquel-scan: %s: cannot create folder '%s': %s\n", option, folder.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

std::string SavePath(const std::string& folder, const std::string& stem, const char* suffix) {
  if (folder.empty()) {
    return "";
  }
  const bool hasSlash = folder.back() == '/';
  return folder + (hasSlash ? "" : "/") + stem + suffix;
}

std::string FormatRecord(OutputFormat format, const ScanRecord& record, bool withSavedFiles) {
  switch (format) {
    case OutputFormat::kJson:
      return FormatJsonLine(record);
    case OutputFormat::kCsv:
      return FormatCsvLine(record, withSavedFiles);
    case OutputFormat::kText:
      break;
  }
  return FormatTextLine(record);
}

// The name of every input: relative to --root when one is given, else the path itself. False,
// after a message, when the root cannot be used or an input lies outside it.
bool NameInputs(const ScanOptions& options, const std::vector<ScanInput>& inputs,
                std::vector<std::string>& names, std::FILE* err) {
  names.reserve(inputs.size());
  if (options.root.empty()) {
    for (const ScanInput& input : inputs) {
      names.push_back(input.path);
    }
    return true;
  }
  std::string error;
  const std::optional<RunRoot> root = OpenRunRoot(options.root, error);
  if (!root) {
    std::fprintf(err, "tarquel-scan: --root: %s\n", error.c_str());
    return false;
  }
  for (const ScanInput& input : inputs) {
    std::optional<std::string> name = RelativeToRoot(*root, input.path);
    if (!name) {
      std::fprintf(err, "tarquel-scan: --root: '%s' is not inside '%s'\n", input.path.c_str(),
                   options.root.c_str());
      return false;
    }
    names.push_back(std::move(*name));
  }
  return true;
}

std::string Counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

unsigned ThreadsPerPicture(const ScanOptions& options, std::size_t pictures, uint64_t pixels) {
  if (options.threads != 0) {
    return options.threads;
  }
  const std::size_t atOnce =
      std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, pictures));
  return DefaultEdgeThreads(options.usableCpus, options.otherRunnable, atOnce, pixels);
}

int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
  if (options.list || options.prune) {
    return RunStoreCommand(options, out, err);
  }
  if (!options.watchFolder.empty()) {
    return RunWatch(options, out, err);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> paths = options.paths;
  if (!options.filesFrom.empty() &&
      !ReadListedPaths(options.filesFrom, options.nulSeparated, paths, err)) {
    return kExitUsage;
  }
  if (!options.saveMaskFolder.empty() && !MakeFolder("--save-mask", options.saveMaskFolder, err)) {
    return kExitUsage;
  }
  if (!options.saveEdgesFolder.empty() &&
      !MakeFolder("--save-edges", options.saveEdgesFolder, err)) {
    return kExitUsage;
  }
  if (!options.saveOverlayFolder.empty() &&
      !MakeFolder("--save-overlay", options.saveOverlayFolder, err)) {
    return kExitUsage;
  }
  std::unique_ptr<ReportBuilder> report;
  if (!options.reportFolder.empty()) {
    std::string reason;
    report = ReportBuilder::Begin(options.reportFolder, reason);
    if (report == nullptr) {
      std::fprintf(err, "tarquel-scan: %s\n", reason.c_str());
      return kExitUsage;
    }
  }
  const bool withSavedFiles = !options.saveMaskFolder.empty() || !options.saveEdgesFolder.empty() ||
                              !options.saveOverlayFolder.empty();

  std::vector<GatherWarning> warnings;
  std::vector<ScanInput> gathered = GatherInputs(paths, options.recursive, &warnings);
  for (const GatherWarning& warning : warnings) {
    std::fprintf(err, "tarquel-scan: warning: %s: %s\n",
                 EscapeControlCharacters(warning.path).c_str(), warning.message.c_str());
  }
  std::vector<std::string> gatheredNames;
  if (!NameInputs(options, gathered, gatheredNames, err)) {
    return kExitUsage;
  }
  SummaryRecord summary;
  if (options.summary) {
    summary.shard = options.shard.index;
    summary.of = options.shard.count;
    summary.analysisVersion = std::string(AnalysisVersion());
    summary.selection = SelectionHash(gatheredNames);
  }
  std::unique_ptr<ResultStore> store;
  if (!options.storePath.empty() && !(store = OpenStoreOrReport(options.storePath, err))) {
    return kExitUsage;
  }
  std::vector<ScanInput> inputs;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < gathered.size(); ++i) {
    if (IsInShard(gatheredNames[i], options.shard)) {
      inputs.push_back(std::move(gathered[i]));
      names.push_back(std::move(gatheredNames[i]));
    }
  }
  // Saved names are settled here, by input order, before any thread starts: under --root the
  // relative name mirrored, else the stem with a counter.
  const bool mirrored = !options.root.empty();
  const std::vector<std::string> stems =
      mirrored ? std::vector<std::string>() : AssignOutputStems(names);
  const auto gridPath = [&](const std::string& folder, std::size_t index, const char* suffix) {
    return mirrored ? MirroredGridPath(folder, names[index], suffix)
                    : SavePath(folder, stems[index], suffix);
  };

  AtomicOutput outputFile;
  AtomicOutput summaryFile;
  const bool summaryBeside = options.summary && options.format == OutputFormat::kCsv;
  const std::string summaryPath = options.outputFile + ".summary.json";
  if (!options.outputFile.empty()) {
    std::string error;
    if (!outputFile.Open(options.outputFile, error) ||
        (summaryBeside && !summaryFile.Open(summaryPath, error))) {
      std::fprintf(err, "tarquel-scan: --output: %s\n", error.c_str());
      return kExitUsage;
    }
    out = outputFile.stream();
  }

  std::size_t reported = 0;
  std::size_t withFire = 0;
  std::size_t failed = 0;
  std::size_t analysedCount = 0;
  int outputError = 0;
  ProgressBar progress(err, inputs.size(), !options.quiet && ::isatty(::fileno(err)) == 1);
  progress.Draw(0);
  MemoryBudget memory(options.maxMemoryBytes);

  bool completed = true;
  // Per input, whether the store answered it; written by its worker before the hand-over.
  std::vector<char> answeredFromStore(store ? inputs.size() : 0, 0);
  std::size_t fromStore = 0;
  if (options.format == OutputFormat::kCsv &&
      !WriteAndFlush(
          out, store ? CsvHeaderLineWithCached(withSavedFiles) : CsvHeaderLine(withSavedFiles))) {
    outputError = errno != 0 ? errno : EIO;
    completed = false;
  }
  if (completed) {
    // Only an overlay or a report's pictures make ScanPicture keep the decoded picture.
    const PictureHold hold = !options.saveOverlayFolder.empty() || report != nullptr
                                 ? PictureHold::kWhole
                                 : PictureHold::kStreamed;
    auto analyse = [&](std::size_t index, ItemStart begun) {
      const uint64_t pixels =
          inputs[index].error.empty() ? ProbeDeclaredPixels(inputs[index].path).value_or(0) : 0;
      // Fixed as the picture starts: in the run's tail, with fewer pictures left than jobs, the
      // last ones share the CPUs the finished ones gave back.
      ScanThreadWorkspace().edge.threads =
          static_cast<int32_t>(ThreadsPerPicture(options, begun.unfinished, pixels));
      // Held from before decoding until the grids are saved: the picture's declared size.
      const uint64_t cost = inputs[index].error.empty() ? PictureCostBytes(pixels, hold) : 0;
      const MemoryReservation reserved(cost == 0 ? nullptr : &memory, cost);
      SaveTargets targets;
      targets.maskPath = gridPath(options.saveMaskFolder, index, ".mask.png");
      targets.edgesPath = gridPath(options.saveEdgesFolder, index, ".edges.png");
      targets.overlayPath = gridPath(options.saveOverlayFolder, index, ".overlay.jpg");
      if (mirrored) {
        // A folder that cannot be made shows up as the failed save of the file, by name.
        std::error_code ignored;
        for (const std::string* path :
             {&targets.maskPath, &targets.edgesPath, &targets.overlayPath}) {
          if (!path->empty()) {
            std::filesystem::create_directories(std::filesystem::path(*path).parent_path(),
                                                ignored);
          }
        }
      }
      if (report != nullptr) {
        report->FillTargets(index, targets);
      }
      ScanRecord record;
      if (store) {
        StoredScan scan = ScanWithStore(*store, inputs[index], targets, options.verify);
        answeredFromStore[index] = scan.cached ? 1 : 0;
        record = std::move(scan.record);
      } else {
        record = ScanPicture(inputs[index], targets);
      }
      record.file = names[index];
      return record;
    };
    auto emit = [&](std::size_t index, ScanRecord record) {
      progress.Erase();
      if (report != nullptr) {
        report->Add(record, index);
      }
      const bool shown = !options.onlyFire || !record.error.empty() ||
                         (record.analysed && record.analysis.fire != 0);
      std::string line = shown ? FormatRecord(options.format, record, withSavedFiles) : "";
      if (store && !line.empty()) {
        line = MarkCached(options.format, std::move(line), answeredFromStore[index] != 0);
      }
      fromStore += store && answeredFromStore[index] != 0 ? 1 : 0;
      if (!line.empty() && !WriteAndFlush(out, line)) {
        outputError = errno != 0 ? errno : EIO;
        return false;
      }
      if (options.format == OutputFormat::kText && !record.error.empty()) {
        std::fputs(FormatTextError(record).c_str(), err);
      }
      ++reported;
      withFire += record.analysed && record.analysis.fire != 0 ? 1 : 0;
      failed += record.error.empty() ? 0 : 1;
      analysedCount += record.analysed ? 1 : 0;
      progress.Draw(reported);
      return true;
    };
    // The largest files first, as far as the window looks ahead: a large picture started last
    // would leave the other jobs idle at the end while it alone runs. The file size is known
    // from the gathering without opening anything, and the decode, which dominates the large
    // photos (a progressive JPEG most of all), follows the coded bytes. One job gains nothing
    // by it and would only hold back the first records.
    std::vector<uint64_t> weights;
    if (options.jobs > 1) {
      weights.reserve(inputs.size());
      for (const ScanInput& input : inputs) {
        weights.push_back(input.bytes);
      }
    }
    completed = RunInOrder<ScanRecord>(
        inputs.size(), options.jobs, kWaitingResultsPerJob * options.jobs, weights, analyse, emit);
  }
  progress.Erase();
  const bool storeWritten = !store || ReportStoreWrites(*store, err);

  if (completed && options.summary) {
    summary.inputs = reported;
    summary.analysed = analysedCount;
    summary.errors = failed;
    std::FILE* summaryStream = summaryBeside ? summaryFile.stream() : out;
    if (!WriteAndFlush(summaryStream, FormatSummaryLine(summary))) {
      outputError = errno != 0 ? errno : EIO;
      completed = false;
    }
  }
  if (completed && !options.outputFile.empty()) {
    // The summary beside a CSV file is renamed last: a run stopped in between leaves a CSV
    // file without one, never the new rows under an old summary.
    std::string error;
    std::error_code ignored;
    if (summaryBeside) {
      std::filesystem::remove(std::filesystem::path(summaryPath), ignored);
    }
    if (!outputFile.Commit(error) || (summaryBeside && !summaryFile.Commit(error))) {
      std::fprintf(err, "tarquel-scan: --output: %s\n", error.c_str());
      return kExitSomeFailed;
    }
  }

  if (!completed) {
    // A reader that went away (| head) is no failure worth a message; anything else is.
    if (outputError != EPIPE) {
      // EBADF is what the stand-in for a closed standard output gives (StandardStreams.h).
      const std::string reason = outputError == EBADF ? "standard output is closed"
                                                      : std::system_category().message(outputError);
      std::fprintf(err, "tarquel-scan: cannot write the output: %s\n", reason.c_str());
    }
    return kExitSomeFailed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A report that cannot be put in place is a failure of the run, like a grid not saved.
  bool reportFailed = false;
  if (report != nullptr) {
    if (const std::string reason = report->Finish(seconds); !reason.empty()) {
      std::fprintf(err, "tarquel-scan: %s\n", reason.c_str());
      reportFailed = true;
    }
  }
  if (!options.quiet) {
    const double rate = seconds > 0 ? static_cast<double>(reported) / seconds : 0.0;
    std::fprintf(err, "tarquel-scan: %s, %zu with fire, %s, %.2f s, %.1f photos/s\n",
                 Counted(reported, "picture", "pictures").c_str(), withFire,
                 Counted(failed, "error", "errors").c_str(), seconds, rate);
    if (store) {
      std::fprintf(err, "tarquel-scan: %zu answered from the store\n", fromStore);
    }
  }
  if (options.fireStatus && withFire > 0) {
    return kExitAllAnalysed;
  }
  if (failed != 0 || !storeWritten || reportFailed) {
    return kExitSomeFailed;
  }
  return options.fireStatus ? kExitNoFire : kExitAllAnalysed;
}

}  // namespace tarquel::scan
