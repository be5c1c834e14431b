#include "cli/ScanRun.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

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
#include "cli/TextEscape.h"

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

std::string Counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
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

  std::vector<ScanInput> inputs;
  std::vector<GatherWarning> warnings;
  std::vector<ScanInput> gathered = GatherInputs(paths, options.recursive, &warnings);
  for (const GatherWarning& warning : warnings) {
    std::fprintf(err, "tarquel-scan: warning: %s: %s\n",
                 EscapeControlCharacters(warning.path).c_str(), warning.message.c_str());
  }
  for (ScanInput& input : gathered) {
    if (IsInShard(input.path, options.shard)) {
      inputs.push_back(std::move(input));
    }
  }
  // Saved names are settled here, by input order, before any thread starts.
  std::vector<std::string> inputPaths;
  inputPaths.reserve(inputs.size());
  for (const ScanInput& input : inputs) {
    inputPaths.push_back(input.path);
  }
  const std::vector<std::string> stems = AssignOutputStems(inputPaths);

  std::size_t reported = 0;
  std::size_t withFire = 0;
  std::size_t failed = 0;
  int outputError = 0;
  ProgressBar progress(err, inputs.size(), !options.quiet && ::isatty(::fileno(err)) == 1);
  progress.Draw(0);
  MemoryBudget memory(options.maxMemoryBytes);

  bool completed = true;
  if (options.format == OutputFormat::kCsv && !WriteAndFlush(out, CsvHeaderLine(withSavedFiles))) {
    outputError = errno != 0 ? errno : EIO;
    completed = false;
  }
  if (completed) {
    auto analyse = [&](std::size_t index) {
      // Held from before decoding until the grids are saved: the picture's declared size.
      const uint64_t cost =
          inputs[index].error.empty()
              ? PictureCostBytes(ProbeDeclaredPixels(inputs[index].path).value_or(0))
              : 0;
      const MemoryReservation reserved(cost == 0 ? nullptr : &memory, cost);
      SaveTargets targets;
      targets.maskPath = SavePath(options.saveMaskFolder, stems[index], ".mask.png");
      targets.edgesPath = SavePath(options.saveEdgesFolder, stems[index], ".edges.png");
      targets.overlayPath = SavePath(options.saveOverlayFolder, stems[index], ".overlay.jpg");
      if (report != nullptr) {
        report->FillTargets(index, targets);
      }
      return ScanPicture(inputs[index], targets);
    };
    auto emit = [&](std::size_t index, ScanRecord record) {
      progress.Erase();
      if (report != nullptr) {
        report->Add(record, index);
      }
      const bool shown = !options.onlyFire || !record.error.empty() ||
                         (record.analysed && record.analysis.fire != 0);
      const std::string line = shown ? FormatRecord(options.format, record, withSavedFiles) : "";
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
      progress.Draw(reported);
      return true;
    };
    completed = RunInOrder<ScanRecord>(inputs.size(), options.jobs,
                                       kWaitingResultsPerJob * options.jobs, analyse, emit);
  }
  progress.Erase();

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
  }
  if (options.fireStatus && withFire > 0) {
    return kExitAllAnalysed;
  }
  if (failed != 0 || reportFailed) {
    return kExitSomeFailed;
  }
  return options.fireStatus ? kExitNoFire : kExitAllAnalysed;
}

}  // namespace tarquel::scan
