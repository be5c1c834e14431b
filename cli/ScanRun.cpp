#include "cli/ScanRun.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "cli/InputGathering.h"
#include "cli/OrderedRunner.h"
#include "cli/OutputFormats.h"
#include "cli/OutputNames.h"
#include "cli/PictureScan.h"
#include "cli/ProgressBar.h"
#include "cli/StoreCommands.h"
#include "cli/StoredScan.h"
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

bool ReadListedPaths(const std::string& listPath, std::vector<std::string>& paths, std::FILE* err) {
  std::vector<std::string> listed;
  if (listPath == "-") {
    listed = ReadPathList(std::cin);
  } else {
    std::ifstream list(listPath);
    if (!list.is_open()) {
      const std::string reason = std::system_category().message(errno);
      std::fprintf(err, "tarquel-scan: --files-from: cannot open '%s': %s\n", listPath.c_str(),
                   reason.c_str());
      return false;
    }
    listed = ReadPathList(list);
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

std::string FormatRecord(OutputFormat format, const ScanRecord& record) {
  switch (format) {
    case OutputFormat::kJson:
      return FormatJsonLine(record);
    case OutputFormat::kCsv:
      return FormatCsvLine(record);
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
  if (options.list || options.prune) {
    return RunStoreCommand(options, out, err);
  }
  if (!options.watchFolder.empty()) {
    return RunWatch(options, out, err);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> paths = options.paths;
  if (!options.filesFrom.empty() && !ReadListedPaths(options.filesFrom, paths, err)) {
    return kExitUsage;
  }
  if (!options.saveMaskFolder.empty() && !MakeFolder("--save-mask", options.saveMaskFolder, err)) {
    return kExitUsage;
  }
  if (!options.saveEdgesFolder.empty() &&
      !MakeFolder("--save-edges", options.saveEdgesFolder, err)) {
    return kExitUsage;
  }

  std::unique_ptr<ResultStore> store;
  if (!options.storePath.empty() && !(store = OpenStoreOrReport(options.storePath, err))) {
    return kExitUsage;
  }

  std::vector<ScanInput> inputs;
  for (ScanInput& input : GatherInputs(paths, options.recursive)) {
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

  bool completed = true;
  // Per input, whether the store answered it; written by its worker before the hand-over.
  std::vector<char> answeredFromStore(store ? inputs.size() : 0, 0);
  std::size_t fromStore = 0;
  if (options.format == OutputFormat::kCsv &&
      !WriteAndFlush(out, store ? CsvHeaderLineWithCached() : CsvHeaderLine())) {
    outputError = errno != 0 ? errno : EIO;
    completed = false;
  }
  if (completed) {
    auto analyse = [&](std::size_t index) {
      if (store) {
        StoredScan scan = ScanWithStore(
            *store, inputs[index], SavePath(options.saveMaskFolder, stems[index], ".mask.png"),
            SavePath(options.saveEdgesFolder, stems[index], ".edges.png"), options.verify);
        answeredFromStore[index] = scan.cached ? 1 : 0;
        return std::move(scan.record);
      }
      return ScanPicture(inputs[index], SavePath(options.saveMaskFolder, stems[index], ".mask.png"),
                         SavePath(options.saveEdgesFolder, stems[index], ".edges.png"));
    };
    auto emit = [&](std::size_t index, ScanRecord record) {
      progress.Erase();
      std::string line = FormatRecord(options.format, record);
      if (store) {
        line = MarkCached(options.format, std::move(line), answeredFromStore[index] != 0);
        fromStore += answeredFromStore[index] != 0 ? 1 : 0;
      }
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
  const bool storeWritten = !store || ReportStoreWrites(*store, err);

  if (!completed) {
    // A reader that went away (| head) is no failure worth a message; anything else is.
    if (outputError != EPIPE) {
      const std::string reason = std::system_category().message(outputError);
      std::fprintf(err, "tarquel-scan: cannot write the output: %s\n", reason.c_str());
    }
    return kExitSomeFailed;
  }
  if (!options.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(err, "tarquel-scan: %s, %zu with fire, %s, %.2f s\n",
                 Counted(reported, "picture", "pictures").c_str(), withFire,
                 Counted(failed, "error", "errors").c_str(), seconds);
    if (store) {
      std::fprintf(err, "tarquel-scan: %zu answered from the store\n", fromStore);
    }
  }
  return failed == 0 && storeWritten ? kExitAllAnalysed : kExitSomeFailed;
}

}  // namespace tarquel::scan
