#include "cli/WatchRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "cli/CpuBudget.h"
#include "cli/ExecHook.h"
#include "cli/FileKey.h"
#include "cli/FolderWatch.h"
#include "cli/OutputFormats.h"
#include "cli/PictureHeader.h"
#include "cli/PictureScan.h"
#include "cli/ScanRun.h"
#include "cli/StoreCommands.h"
#include "cli/StoredScan.h"
#include "cli/UploadCheck.h"

namespace tarquel::scan {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The longest a running command is waited for when the watch stops.
constexpr double kExecGraceSeconds = 10;
// The shortest pause between two looks at a file that is not yet complete.
constexpr double kMinimumRecheckSeconds = 0.2;

// A file seen but not yet taken: its key when last looked at, since when it held.
struct Candidate {
  FileKey key;
  double since = 0;
  int incompleteChecks = 0;
};

class Watcher {
 public:
  Watcher(const ScanOptions& options, std::FILE* out, std::FILE* err)
      : options_(options), out_(out), err_(err) {}

  int Run();

 private:
  bool Setup();
  void Consider(const std::string& path, double now);
  void Rescan(const std::string& folder, double now);
  void TakeDueFiles(double now);
  bool Emit(const ScanRecord& record, bool cached);
  double NextDue() const;
  void Stop(int status) {
    stopping_ = true;
    status_ = std::max(status_, status);
  }

  const ScanOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  std::unique_ptr<ResultStore> store_;
  std::unique_ptr<FolderWatch> watch_;
  std::unique_ptr<ExecHook> exec_;
  int signals_ = -1;
  std::map<std::string, Candidate> candidates_;
  // The key each path was last taken or reported at: a path seen again with the same key is
  // not looked at again in this run.
  std::map<std::string, FileKey> taken_;
  bool stopping_ = false;
  int status_ = kExitAllAnalysed;
  bool storeFailureReported_ = false;
};

bool Watcher::Setup() {
  struct stat status {};
  if (::stat(options_.watchFolder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) || errno != 0 ? errno : ENOTDIR;
    std::fprintf(err_, "tarquel-scan: --watch: cannot watch '%s': %s\n",
                 options_.watchFolder.c_str(), std::strerror(error != 0 ? error : ENOTDIR));
    return false;
  }
  if (!options_.storePath.empty() && !(store_ = OpenStoreOrReport(options_.storePath, err_))) {
    return false;
  }
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGUSR1);
  sigaddset(&handled, SIGCHLD);
  // Blocked, the signals wait in the signalfd for the loop instead of interrupting a record.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signals_ = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) {
    std::fprintf(err_, "tarquel-scan: --watch: cannot take signals: %s\n", std::strerror(errno));
    return false;
  }
  if (options_.pollSeconds <= 0) {
    watch_ = std::make_unique<FolderWatch>(options_.watchFolder, options_.recursive);
    if (!watch_->ok()) {
      std::fprintf(err_, "tarquel-scan: --watch: %s\n", watch_->error().c_str());
      return false;
    }
  }
  if (!options_.exec.empty()) {
    exec_ = std::make_unique<ExecHook>(options_.exec, options_.execJobs, err_);
  }
  return true;
}

void Watcher::Consider(const std::string& path, double now) {
  FileKey key;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    candidates_.erase(path);
    return;
  }
  key = KeyOfStat(status);
  const auto taken = taken_.find(path);
  if (taken != taken_.end() && taken->second == key) {
    return;
  }
  const auto known = candidates_.find(path);
  if (known == candidates_.end() || !(known->second.key == key)) {
    candidates_[path] = Candidate{key, now, 0};
  }
}

void Watcher::Rescan(const std::string& folder, double now) {
  for (const std::string& path : ListWatchedPictures(folder, options_.recursive)) {
    Consider(path, now);
  }
}

double Watcher::NextDue() const {
  double due = INFINITY;
  for (const auto& [path, candidate] : candidates_) {
    const double wait = candidate.incompleteChecks == 0
                            ? options_.settleSeconds
                            : std::max(options_.settleSeconds, kMinimumRecheckSeconds);
    due = std::min(due, candidate.since + wait);
  }
  return due;
}

bool Watcher::Emit(const ScanRecord& record, bool cached) {
  std::string line;
  switch (options_.format) {
    case OutputFormat::kJson:
      line = FormatJsonLine(record);
      break;
    case OutputFormat::kCsv:
      line = FormatCsvLine(record);
      break;
    case OutputFormat::kText:
      line = FormatTextLine(record);
      break;
  }
  if (store_) {
    line = MarkCached(options_.format, std::move(line), cached);
  }
  errno = 0;
  if (!line.empty() &&
      (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)) {
    if (errno != EPIPE) {
      std::fprintf(err_, "tarquel-scan: cannot write the output: %s\n",
                   std::strerror(errno != 0 ? errno : EIO));
    }
    Stop(kExitSomeFailed);
    return false;
  }
  if (options_.format == OutputFormat::kText && !record.error.empty()) {
    std::fputs(FormatTextError(record).c_str(), err_);
  }
  if (exec_ && (!options_.execOnFireOnly || (record.analysed && record.analysis.fire != 0))) {
    std::string json = store_ ? MarkCached(OutputFormat::kJson, FormatJsonLine(record), cached)
                              : FormatJsonLine(record);
    json.pop_back();
    exec_->Submit(HookResult{record.file, record.analysed && record.analysis.fire != 0 ? "1" : "0",
                             record.analysed ? std::to_string(record.analysis.colorMeasure) : "",
                             std::move(json), record.error});
  }
  return true;
}

void Watcher::TakeDueFiles(double now) {
  // Oldest first, so that a steady stream cannot starve an early file.
  std::vector<std::pair<double, std::string>> due;
  for (const auto& [path, candidate] : candidates_) {
    const double wait = candidate.incompleteChecks == 0
                            ? options_.settleSeconds
                            : std::max(options_.settleSeconds, kMinimumRecheckSeconds);
    if (candidate.since + wait <= now) {
      due.emplace_back(candidate.since, path);
    }
  }
  std::sort(due.begin(), due.end());
  for (const auto& [since, path] : due) {
    if (stopping_) {
      return;
    }
    Candidate& candidate = candidates_[path];
    FileKey key;
    if (!StatFileKey(path, key)) {
      candidates_.erase(path);
      continue;
    }
    if (!(key == candidate.key)) {
      candidate = Candidate{key, now, 0};
      continue;
    }
    const UploadState state = CheckUpload(path);
    if (state == UploadState::kIncomplete && ++candidate.incompleteChecks < kIncompleteChecks) {
      candidate.since = now;
      continue;
    }
    ScanRecord record;
    bool cached = false;
    if (state == UploadState::kIncomplete) {
      record.file = path;
      record.error = "incomplete upload";
    } else {
      const ScanInput input{path, ""};
      // Chosen per picture: a watch runs for days while the machine's load comes and goes.
      ScanOptions atThisLoad = options_;
      atThisLoad.otherRunnable = OtherRunnableTasks();
      ScanThreadWorkspace().edge.threads = static_cast<int32_t>(
          ThreadsPerPicture(atThisLoad, 1, ProbeDeclaredPixels(path).value_or(0)));
      if (store_) {
        StoredScan scan = ScanWithStore(*store_, input, SaveTargets{}, options_.verify);
        record = std::move(scan.record);
        cached = scan.cached;
        // Each result is committed at once: a watch may idle for hours after it.
        if (!store_->Commit() && !storeFailureReported_) {
          storeFailureReported_ = true;
          std::fprintf(err_, "tarquel-scan: --store: %s\n", store_->writeError().c_str());
          status_ = std::max(status_, kExitSomeFailed);
        }
      } else {
        record = ScanPicture(input, "", "");
      }
    }
    candidates_.erase(path);
    taken_[path] = key;
    Emit(record, cached);
    now = Now();
  }
}

int Watcher::Run() {
  if (!Setup()) {
    return kExitUsage;
  }
  if (!options_.quiet) {
    std::fprintf(err_, "tarquel-scan: watching %s%s\n", options_.watchFolder.c_str(),
                 options_.pollSeconds > 0 ? " by polling" : "");
  }
  if (options_.format == OutputFormat::kCsv) {
    const std::string header = store_ ? CsvHeaderLineWithCached() : CsvHeaderLine();
    std::fputs(header.c_str(), out_);
    std::fflush(out_);
  }
  double now = Now();
  Rescan(options_.watchFolder, now);
  const double rescanEvery =
      options_.pollSeconds > 0 ? options_.pollSeconds : options_.rescanSeconds;
  double nextRescan = now + rescanEvery;
  while (!stopping_) {
    now = Now();
    TakeDueFiles(now);
    if (stopping_) {
      break;
    }
    now = Now();
    const double wake = std::min(NextDue(), nextRescan);
    const double waitSeconds = std::max(0.0, wake - now);
    // Commands running: look at them now and then even when no SIGCHLD comes.
    const int timeoutMs = static_cast<int>(std::min(waitSeconds * 1000.0 + 1, 1000.0));
    pollfd fds[2] = {{signals_, POLLIN, 0}, {watch_ ? watch_->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(err_, "tarquel-scan: --watch: poll failed: %s\n", std::strerror(errno));
      Stop(kExitSomeFailed);
      break;
    }
    now = Now();
    bool overflow = false;
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) {
          Stop(kExitAllAnalysed);
        } else if (info.ssi_signo == SIGUSR1 && watch_) {
          // Handled exactly as the kernel's overflow: the queue is lost, all is looked at.
          watch_->DropQueuedEvents();
          overflow = true;
        } else if (info.ssi_signo == SIGUSR1) {
          nextRescan = now;
        }
      }
    }
    if (exec_) {
      exec_->Reap();
    }
    if (stopping_) {
      break;
    }
    if (watch_ && (fds[1].revents & POLLIN) != 0) {
      for (const FolderEvent& event : watch_->ReadEvents()) {
        switch (event.kind) {
          case FolderEvent::Kind::kFile:
            Consider(event.path, now);
            break;
          case FolderEvent::Kind::kNewFolder:
            Rescan(event.path, now);
            break;
          case FolderEvent::Kind::kOverflow:
            overflow = true;
            break;
        }
      }
    }
    if (overflow) {
      if (!options_.quiet) {
        std::fprintf(err_, "tarquel-scan: --watch: events were lost; rescanning\n");
      }
      watch_->WatchTree(options_.watchFolder);
      Rescan(options_.watchFolder, now);
    }
    if (now >= nextRescan) {
      if (watch_) {
        watch_->WatchTree(options_.watchFolder);
      }
      Rescan(options_.watchFolder, now);
      nextRescan = now + rescanEvery;
    }
  }
  if (exec_) {
    exec_->Finish(kExecGraceSeconds);
  }
  if (store_ && !ReportStoreWrites(*store_, err_) && !storeFailureReported_) {
    status_ = std::max(status_, kExitSomeFailed);
  }
  if (store_ && !store_->writeError().empty()) {
    status_ = std::max(status_, kExitSomeFailed);
  }
  ::close(signals_);
  return status_;
}

}  // namespace

int RunWatch(const ScanOptions& options, std::FILE* out, std::FILE* err) {
  Watcher watcher(options, out, err);
  return watcher.Run();
}

}  // namespace tarquel::scan
