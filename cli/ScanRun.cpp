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

#include "cli/NulPathList.h"
#include "cli/ProgressBar.h"
#include "cluster/RunRoot.h"
#include "engine/Engine.h"
#include "engine/InputGathering.h"
#include "export/AtomicOutput.h"
#include "export/OutputNames.h"
#include "export/ReportWriter.h"
#include "export/SaveTargets.h"
#include "records/SummaryRecord.h"
#include "store/AnalysisVersion.h"
#include "util/TextEscape.h"

namespace tarquel::scan {

namespace {

using engine::ScanInput;
using records::RecordColumns;
using records::RecordFormat;
using records::ScanRecord;

// Results that may wait for an earlier, slower picture, per job. They hold only a record,
// never a picture, so a few per job cost next to nothing.
constexpr std::size_t kWaitingResultsPerJob = 4;

// Writes text and flushes; "" or the reason ("standard output is closed" for the stand-in
// StandardStreams.h puts there), and broken set when the reader went away (EPIPE).
std::string WriteAndFlush(std::FILE* stream, const std::string& text, bool& broken) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) {
    return "";
  }
  const int error = errno != 0 ? errno : EIO;
  broken = error == EPIPE;
  return error == EBADF ? "standard output is closed" : std::system_category().message(error);
}

bool ReadListedPaths(const std::string& listPath, bool nulSeparated,
                     std::vector<std::string>& paths, const util::Messages& messages) {
  const auto read = [nulSeparated](std::istream& list) {
    return nulSeparated ? ReadNulSeparatedPathList(list) : ReadPathList(list);
  };
  std::vector<std::string> listed;
  if (listPath == "-") {
    listed = read(std::cin);
  } else {
    std::ifstream list(listPath);
    if (!list.is_open()) {
      messages.Say("--files-from: cannot open '" + listPath +
                   "': " + std::system_category().message(errno));
      return false;
    }
    listed = read(list);
    if (list.bad()) {
      messages.Say("--files-from: cannot read '" + listPath + "'");
      return false;
    }
  }
  paths.insert(paths.end(), listed.begin(), listed.end());
  return true;
}

bool MakeFolder(const char* option, const std::string& folder, const util::Messages& messages) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  if (!error && !std::filesystem::is_directory(std::filesystem::path(folder), error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    messages.Say(std::string(option) + ": cannot create folder '" + folder +
                 "': " + error.message());
    return false;
  }
  return true;
}

// The name of every input: relative to --root when one is given (root is then set), else the
// path itself. False, after a message, when the root cannot be used or an input lies outside it.
bool NameInputs(const ScanOptions& options, const std::vector<ScanInput>& inputs,
                std::vector<std::string>& names, std::optional<cluster::RunRoot>& root,
                const util::Messages& messages) {
  names.reserve(inputs.size());
  if (options.root.empty()) {
    for (const ScanInput& input : inputs) {
      names.push_back(input.path);
    }
    return true;
  }
  std::string error;
  root = cluster::OpenRunRoot(options.root, error);
  if (!root) {
    messages.Say("--root: " + error);
    return false;
  }
  for (const ScanInput& input : inputs) {
    std::optional<std::string> name = cluster::RelativeToRoot(*root, input.path);
    if (!name) {
      messages.Say("--root: '" + input.path + "' is not inside '" + options.root + "'");
      return false;
    }
    names.push_back(std::move(*name));
  }
  return true;
}

std::string Counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The run of one scan, from its options to its exit status.
class ScanRunner {
 public:
  ScanRunner(const ScanOptions& options, std::FILE* out, const util::Messages& messages)
      : options_(options), out_(out), messages_(messages) {}

  int Run();

 private:
  bool Prepare();
  util::OpenRule OpeningOf(std::size_t index) const;
  exports::SaveTargets TargetsOf(std::size_t index) const;
  bool Emit(std::size_t index, engine::Outcome outcome);
  int Finish(bool completed, double seconds);

  const ScanOptions& options_;
  std::FILE* out_;
  const util::Messages& messages_;
  std::unique_ptr<exports::ReportBuilder> report_;
  std::unique_ptr<store::ResultStore> store_;
  std::vector<ScanInput> inputs_;
  std::vector<std::string> names_;
  std::optional<cluster::RunRoot> root_;
  std::vector<std::string> stems_;
  records::SummaryRecord summary_;
  exports::AtomicOutput outputFile_;
  exports::AtomicOutput summaryFile_;
  RecordColumns columns_;
  std::unique_ptr<ProgressBar> progress_;
  std::size_t reported_ = 0;
  std::size_t withFire_ = 0;
  std::size_t failed_ = 0;
  std::size_t analysed_ = 0;
  std::size_t fromStore_ = 0;
  std::string outputError_;
  bool outputBroken_ = false;
};

bool ScanRunner::Prepare() {
  std::vector<std::string> paths = options_.paths;
  if (!options_.filesFrom.empty() &&
      !ReadListedPaths(options_.filesFrom, options_.nulSeparated, paths, messages_)) {
    return false;
  }
  for (const auto& [option, folder] : {std::pair{"--save-mask", &options_.saveMaskFolder},
                                       std::pair{"--save-edges", &options_.saveEdgesFolder},
                                       std::pair{"--save-overlay", &options_.saveOverlayFolder}}) {
    if (!folder->empty() && !MakeFolder(option, *folder, messages_)) {
      return false;
    }
  }
  if (!options_.reportFolder.empty()) {
    std::string reason;
    report_ = exports::ReportBuilder::Begin(options_.reportFolder, reason);
    if (report_ == nullptr) {
      messages_.Say(reason);
      return false;
    }
  }
  columns_.savedFiles = !options_.saveMaskFolder.empty() || !options_.saveEdgesFolder.empty() ||
                        !options_.saveOverlayFolder.empty();

  std::vector<engine::GatherWarning> warnings;
  std::vector<ScanInput> gathered = engine::GatherInputs(paths, options_.recursive, &warnings);
  for (const engine::GatherWarning& warning : warnings) {
    messages_.Say("warning: " + warning.path + ": " + warning.message);
  }
  std::vector<std::string> gatheredNames;
  if (!NameInputs(options_, gathered, gatheredNames, root_, messages_)) {
    return false;
  }
  if (options_.summary) {
    summary_.shard = options_.shard.index;
    summary_.of = options_.shard.count;
    summary_.analysisVersion = store::AnalysisVersion(options_.keepOrientation);
    summary_.selection = records::SelectionHash(gatheredNames);
    summary_.selectionInputs = gatheredNames.size();
  }
  if (options_.store) {
    std::string error;
    store_ = store::ResultStore::Open(*options_.store, error);
    if (!store_) {
      messages_.Say("--store: " + error);
      return false;
    }
  }
  columns_.cached = store_ != nullptr;
  for (std::size_t i = 0; i < gathered.size(); ++i) {
    if (cluster::IsInShard(gatheredNames[i], options_.shard)) {
      inputs_.push_back(std::move(gathered[i]));
      names_.push_back(std::move(gatheredNames[i]));
    }
  }
  // Saved names are settled here, by input order, before any thread starts: under --root the
  // relative name mirrored, else the stem with a counter.
  if (options_.root.empty()) {
    stems_ = exports::AssignOutputStems(names_);
  }
  if (!options_.outputFile.empty()) {
    const bool summaryBeside = options_.summary && options_.format == RecordFormat::kCsv;
    std::string error;
    if (!outputFile_.Open(options_.outputFile, error) ||
        (summaryBeside && !summaryFile_.Open(options_.outputFile + ".summary.json", error))) {
      messages_.Say("--output: " + error);
      return false;
    }
    out_ = outputFile_.stream();
  }
  columns_.terminal = ::isatty(::fileno(out_)) == 1;
  return true;
}

// Under --root every input is opened beneath the root, its links followed only with
// --follow-links and then only while they stay inside; a picture found by listing a folder is
// opened beneath that folder without following links unless --follow-links says so; a path
// named on the command line or in a list is opened as the user named it.
util::OpenRule ScanRunner::OpeningOf(std::size_t index) const {
  if (root_) {
    return util::OpenRule{root_->resolved, names_[index], options_.followLinks};
  }
  const ScanInput& input = inputs_[index];
  if (!input.folder.empty() && !options_.followLinks) {
    return util::OpenRule{input.folder, input.below, false};
  }
  return util::OpenRule{};
}

exports::SaveTargets ScanRunner::TargetsOf(std::size_t index) const {
  const bool mirrored = !options_.root.empty();
  const auto path = [&](const std::string& folder, const char* suffix) {
    return mirrored ? exports::MirroredGridPath(folder, names_[index], suffix)
                    : exports::SavePath(folder, stems_[index], suffix);
  };
  exports::SaveTargets targets;
  targets.maskPath = path(options_.saveMaskFolder, ".mask.png");
  targets.edgesPath = path(options_.saveEdgesFolder, ".edges.png");
  targets.overlayPath = path(options_.saveOverlayFolder, ".overlay.jpg");
  if (mirrored) {
    // A folder that cannot be made shows up as the failed save of the file, by name.
    std::error_code ignored;
    for (const std::string* saved : {&targets.maskPath, &targets.edgesPath, &targets.overlayPath}) {
      if (!saved->empty()) {
        std::filesystem::create_directories(std::filesystem::path(*saved).parent_path(), ignored);
      }
    }
  }
  if (report_ != nullptr) {
    report_->FillTargets(index, targets);
  }
  return targets;
}

bool ScanRunner::Emit(std::size_t index, engine::Outcome outcome) {
  const ScanRecord& record = outcome.record;
  progress_->Erase();
  if (report_ != nullptr) {
    report_->Add(record, index);
  }
  const bool shown =
      !options_.onlyFire || !record.error.empty() || (record.analysed && record.analysis.fire != 0);
  fromStore_ += record.cached ? 1 : 0;
  if (shown) {
    const std::string line = records::FormatRecord(options_.format, record, columns_);
    if (!line.empty()) {
      outputError_ = WriteAndFlush(out_, line, outputBroken_);
      if (!outputError_.empty()) {
        return false;
      }
    }
  }
  if (options_.format == RecordFormat::kText && !record.error.empty()) {
    std::fputs(records::FormatTextError(record, messages_.program()).c_str(), messages_.stream());
  }
  ++reported_;
  withFire_ += record.analysed && record.analysis.fire != 0 ? 1 : 0;
  failed_ += record.error.empty() ? 0 : 1;
  analysed_ += record.analysed ? 1 : 0;
  progress_->Draw(reported_);
  return true;
}

int ScanRunner::Run() {
  const auto start = std::chrono::steady_clock::now();
  if (!Prepare()) {
    return kExitUsage;
  }
  progress_ =
      std::make_unique<ProgressBar>(messages_.stream(), inputs_.size(),
                                    !options_.quiet && ::isatty(::fileno(messages_.stream())) == 1);
  progress_->Draw(0);

  engine::EngineSettings settings;
  settings.cpu.usableCpus = options_.usableCpus;
  settings.cpu.jobs = options_.jobs;
  settings.cpu.threads = options_.threads;
  settings.cpu.otherRunnable = options_.otherRunnable;
  settings.memoryBudgetBytes = options_.maxMemoryBytes;
  settings.store = store_.get();
  settings.verify = options_.verify;
  settings.pictureTimeoutSeconds = options_.pictureTimeoutSeconds;
  settings.keepOrientation = options_.keepOrientation;
  settings.sandbox = options_.sandbox;
  engine::Engine engine(settings);

  bool completed = true;
  if (const std::string header = records::RecordsHeader(options_.format, columns_);
      !header.empty()) {
    outputError_ = WriteAndFlush(out_, header, outputBroken_);
    completed = outputError_.empty();
  }
  if (completed) {
    engine::RunSettings run;
    run.jobs = options_.jobs;
    run.waitingPerJob = kWaitingResultsPerJob;
    // The largest files first, as far as the window looks ahead: a large picture started last
    // would leave the other jobs idle at the end while it alone runs. The file size is known
    // from the gathering without opening anything, and the decode, which dominates the large
    // photos (a progressive JPEG most of all), follows the coded bytes.
    run.weights.reserve(inputs_.size());
    for (const ScanInput& input : inputs_) {
      run.weights.push_back(input.bytes);
    }
    completed = engine.AnalyseInOrder(
        inputs_.size(), run,
        [&](std::size_t index) {
          engine::Input input;
          input.name = names_[index];
          input.path = inputs_[index].path;
          input.opening = OpeningOf(index);
          input.error = inputs_[index].error;
          return input;
        },
        [&](std::size_t index) {
          engine::Request request;
          request.save = TargetsOf(index);
          return request;
        },
        [&](std::size_t index, engine::Outcome outcome) {
          return Emit(index, std::move(outcome));
        });
  }
  progress_->Erase();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Finish(completed, seconds);
}

int ScanRunner::Finish(bool completed, double seconds) {
  bool storeWritten = true;
  if (store_ && !store_->Commit()) {
    messages_.Say("--store: " + store::LostWritesText(*store_));
    storeWritten = false;
  }
  const bool summaryBeside = options_.summary && options_.format == RecordFormat::kCsv;
  if (completed && options_.summary) {
    summary_.inputs = reported_;
    summary_.analysed = analysed_;
    summary_.errors = failed_;
    std::FILE* summaryStream = summaryBeside ? summaryFile_.stream() : out_;
    outputError_ =
        WriteAndFlush(summaryStream, records::FormatSummaryLine(summary_), outputBroken_);
    completed = outputError_.empty();
  }
  if (completed && !options_.outputFile.empty()) {
    // The summary beside a CSV file is renamed last: a run stopped in between leaves a CSV
    // file without one, never the new rows under an old summary.
    std::string error;
    std::error_code ignored;
    if (summaryBeside) {
      std::filesystem::remove(std::filesystem::path(options_.outputFile + ".summary.json"),
                              ignored);
    }
    if (!outputFile_.Commit(error) || (summaryBeside && !summaryFile_.Commit(error))) {
      messages_.Say("--output: " + error);
      return kExitSomeFailed;
    }
  }
  if (!completed) {
    // A reader that went away (| head) is no failure worth a message; anything else is.
    if (!outputBroken_) {
      messages_.Say("cannot write the output: " + outputError_);
    }
    return kExitSomeFailed;
  }
  // A report that cannot be put in place is a failure of the run, like a grid not saved.
  bool reportFailed = false;
  if (report_ != nullptr) {
    if (const std::string reason = report_->Finish(seconds); !reason.empty()) {
      messages_.Say(reason);
      reportFailed = true;
    }
  }
  if (!options_.quiet) {
    const double rate = seconds > 0 ? static_cast<double>(reported_) / seconds : 0.0;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.2f s, %.1f photos/s", seconds, rate);
    messages_.Say(Counted(reported_, "picture", "pictures") + ", " + std::to_string(withFire_) +
                  " with fire, " + Counted(failed_, "error", "errors") + ", " + figures);
    if (store_) {
      messages_.Say(std::to_string(fromStore_) + " answered from the store");
    }
  }
  if (options_.fireStatus && withFire_ > 0) {
    return kExitAllAnalysed;
  }
  if (failed_ != 0 || !storeWritten || reportFailed) {
    return kExitSomeFailed;
  }
  return options_.fireStatus ? kExitNoFire : kExitAllAnalysed;
}

}  // namespace

int RunScan(const ScanOptions& options, std::FILE* out, const util::Messages& messages) {
  ScanRunner runner(options, out, messages);
  return runner.Run();
}

}  // namespace tarquel::scan
