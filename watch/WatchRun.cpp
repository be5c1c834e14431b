#include "watch/WatchRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "imaging/ThreadStart.h"
#include "store/FileKey.h"
#include "util/ExitStatus.h"
#include "watch/ExecHook.h"
#include "watch/FolderWatch.h"
#include "watch/UploadCheck.h"

namespace tarquel::watch {

using records::RecordColumns;
using records::RecordFormat;
using records::ScanRecord;
using store::FileKey;
using util::kExitAllAnalysed;
using util::kExitSomeFailed;
using util::kExitUsage;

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

// The pictures analysed at once, each on a thread of its own, and their records as each one is
// done (completion order): a slow picture holds back no other's record. The loop of the watch
// hands pictures over and takes the records back; a record waiting wakes it through an eventfd.
class Analysers {
 public:
  Analysers(engine::Engine& engine, unsigned jobs) : engine_(engine) {
    ready_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (unsigned i = 0; i < jobs; ++i) {
      std::thread thread = TryStartThread([this] { Work(); });
      if (!thread.joinable()) {
        break;
      }
      threads_.push_back(std::move(thread));
    }
  }
  ~Analysers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    if (ready_ >= 0) {
      ::close(ready_);
    }
  }
  Analysers(const Analysers&) = delete;
  Analysers& operator=(const Analysers&) = delete;

  // Without a thread (none could start) or an eventfd, the caller analyses in its own thread.
  bool ok() const { return !threads_.empty() && ready_ >= 0; }
  unsigned free() const { return static_cast<unsigned>(threads_.size()) - inWork_; }
  unsigned inWork() const { return inWork_; }
  // The descriptor that is readable while records wait.
  int fd() const { return ready_; }

  // A picture to analyse: its name and path, and how it is opened.
  void Submit(engine::Input input) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(input));
    }
    ++inWork_;
    queued_.notify_one();
  }

  // The records of the pictures done since the last call, in the order they were done.
  std::vector<ScanRecord> TakeDone() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(ready_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    std::vector<ScanRecord> done = std::move(done_);
    done_.clear();
    inWork_ -= static_cast<unsigned>(done.size());
    return done;
  }

  // Waits for every picture in work and gives their records.
  std::vector<ScanRecord> Drain() {
    std::vector<ScanRecord> all;
    while (inWork_ > 0) {
      pollfd ready{ready_, POLLIN, 0};
      ::poll(&ready, 1, 1000);
      for (ScanRecord& record : TakeDone()) {
        all.push_back(std::move(record));
      }
    }
    return all;
  }

 private:
  void Work() {
    for (;;) {
      engine::Input input;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) {
          return;
        }
        input = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
      }
      engine::Request request;
      request.picturesInWork = running_;
      ScanRecord record = std::move(engine_.Analyse(input, request).record);
      {
        std::lock_guard lock(mutex_);
        --running_;
        done_.push_back(std::move(record));
      }
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = ::write(ready_, &one, sizeof one);
    }
  }

  engine::Engine& engine_;
  int ready_ = -1;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<engine::Input> waiting_;
  std::vector<ScanRecord> done_;
  std::size_t running_ = 0;
  bool closing_ = false;
  unsigned inWork_ = 0;  // the loop's own count: submitted, record not yet taken
};

class Watcher {
 public:
  Watcher(const WatchOptions& options, std::FILE* out, const util::Messages& messages)
      : options_(options), out_(out), messages_(messages) {}

  int Run();

 private:
  bool Setup();
  util::OpenRule OpeningOf(const std::string& path) const;
  std::optional<FileKey> KeyOf(const std::string& path) const;
  void Finished(const ScanRecord& record);
  void Consider(const std::string& path, double now);
  void Rescan(const std::string& folder, double now);
  void TakeDueFiles(double now);
  bool Emit(const ScanRecord& record);
  bool Write(const std::string& text);
  double NextDue() const;
  void Stop(int status) {
    stopping_ = true;
    status_ = std::max(status_, status);
  }

  const WatchOptions& options_;
  std::FILE* out_;
  const util::Messages& messages_;
  std::unique_ptr<store::ResultStore> store_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<Analysers> analysers_;
  std::set<std::string> inWork_;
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
  bool outputFailed_ = false;
};

bool Watcher::Setup() {
  struct stat status {};
  if (::stat(options_.folder.c_str(), &status) != 0) {
    messages_.Say("--watch: cannot watch '" + options_.folder + "': " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    messages_.Say("--watch: cannot watch '" + options_.folder + "': not a folder");
    return false;
  }
  if (options_.store) {
    std::string error;
    store_ = store::ResultStore::Open(*options_.store, error);
    if (!store_) {
      messages_.Say("--store: " + error);
      return false;
    }
  }
  engine::EngineSettings settings;
  settings.cpu = options_.cpu;
  // Chosen per picture: a watch runs for days while the machine's load comes and goes.
  settings.cpu.followLoad = true;
  settings.store = store_.get();
  settings.verify = options_.verify;
  settings.cpu.jobs = std::max(1u, options_.jobs);
  settings.memoryBudgetBytes = options_.memoryBudgetBytes;
  settings.pictureTimeoutSeconds = options_.pictureTimeoutSeconds;
  settings.keepOrientation = options_.keepOrientation;
  settings.sandbox = options_.sandbox;
  engine_ = std::make_unique<engine::Engine>(settings);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGUSR1);
  sigaddset(&handled, SIGCHLD);
  // Blocked, the signals wait in the signalfd for the loop instead of interrupting a record.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signals_ = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  // After the mask: the analysing threads inherit it, so the signals stay the loop's.
  analysers_ = std::make_unique<Analysers>(*engine_, std::max(1u, options_.jobs));
  if (signals_ < 0) {
    messages_.Say(std::string("--watch: cannot take signals: ") + std::strerror(errno));
    return false;
  }
  if (options_.pollSeconds <= 0) {
    watch_ = std::make_unique<FolderWatch>(options_.folder, options_.recursive);
    if (!watch_->ok()) {
      messages_.Say("--watch: " + watch_->error());
      return false;
    }
  }
  if (!options_.exec.empty()) {
    exec_ =
        std::make_unique<ExecHook>(options_.exec, options_.execJobs, messages_, options_.execEnv);
  }
  return true;
}

// Every picture of the watch is opened beneath the watched folder: a link in it is refused,
// or with --follow-links followed while it stays inside.
util::OpenRule Watcher::OpeningOf(const std::string& path) const {
  const std::string& folder = options_.folder;
  const std::size_t prefix = folder.size() + (folder.ends_with('/') ? 0 : 1);
  return util::OpenRule{folder, path.size() > prefix ? path.substr(prefix) : "",
                        options_.followLinks};
}

// The key a file is taken at: of the file the engine will open; of a link it will refuse, the
// link's own (taken only when it leads to a regular file, as the listing takes it), so that
// the refusal is a record. Nothing for anything else, or nothing at all.
std::optional<FileKey> Watcher::KeyOf(const std::string& path) const {
  struct stat status {};
  struct stat target {};
  if (StatPictureFile(path, OpeningOf(path), status) != 0) {
    // Refused on the way (a link that leads outside, a linked folder): by the link's own key.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return std::nullopt;
    }
  } else if (S_ISLNK(status.st_mode) &&
             (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))) {
    return std::nullopt;
  } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    return std::nullopt;
  }
  return store::KeyOfStat(status);
}

void Watcher::Consider(const std::string& path, double now) {
  const std::optional<FileKey> found = KeyOf(path);
  if (!found) {
    candidates_.erase(path);
    return;
  }
  const FileKey key = *found;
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
  if (analysers_->ok() && analysers_->free() == 0) {
    return due;  // a record coming back wakes the loop
  }
  for (const auto& [path, candidate] : candidates_) {
    if (inWork_.count(path) != 0) {
      continue;
    }
    const double wait = candidate.incompleteChecks == 0
                            ? options_.settleSeconds
                            : std::max(options_.settleSeconds, kMinimumRecheckSeconds);
    due = std::min(due, candidate.since + wait);
  }
  return due;
}

bool Watcher::Write(const std::string& text) {
  if (outputFailed_) {
    return false;
  }
  errno = 0;
  if (!text.empty() &&
      (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0)) {
    if (errno != EPIPE) {
      messages_.Say(std::string("cannot write the output: ") +
                    std::strerror(errno != 0 ? errno : EIO));
    }
    Stop(kExitSomeFailed);
    outputFailed_ = true;
    return false;
  }
  return true;
}

bool Watcher::Emit(const ScanRecord& record) {
  const RecordColumns columns{false, store_ != nullptr, ::isatty(::fileno(out_)) == 1};
  if (!Write(records::FormatRecord(options_.format, record, columns))) {
    return false;
  }
  if (options_.format == RecordFormat::kText && !record.error.empty()) {
    std::fputs(records::FormatTextError(record, messages_.program()).c_str(), messages_.stream());
  }
  if (exec_ && (!options_.execOnFireOnly || (record.analysed && record.analysis.fire != 0))) {
    std::string json = records::FormatRecord(RecordFormat::kJson, record, columns);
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
    if (stopping_ || (analysers_->ok() && analysers_->free() == 0)) {
      return;
    }
    if (inWork_.count(path) != 0) {
      continue;  // changed while in work: taken again once its record is out
    }
    Candidate& candidate = candidates_[path];
    const std::optional<FileKey> found = KeyOf(path);
    if (!found) {
      candidates_.erase(path);
      continue;
    }
    const FileKey key = *found;
    if (!(key == candidate.key)) {
      candidate = Candidate{key, now, 0};
      continue;
    }
    const UploadState state = CheckUpload(path, OpeningOf(path));
    if (state == UploadState::kIncomplete && ++candidate.incompleteChecks < kIncompleteChecks) {
      candidate.since = now;
      continue;
    }
    candidates_.erase(path);
    taken_[path] = key;
    if (state == UploadState::kIncomplete) {
      ScanRecord record;
      record.file = path;
      record.error = "incomplete upload";
      record.failure = records::FailureKind::kInput;
      Emit(record);
    } else {
      engine::Input input;
      input.name = path;
      input.path = path;
      input.opening = OpeningOf(path);
      if (analysers_->ok()) {
        inWork_.insert(path);
        analysers_->Submit(std::move(input));
      } else {
        Finished(engine_->Analyse(input, engine::Request{}).record);
      }
    }
    now = Now();
  }
}

void Watcher::Finished(const ScanRecord& record) {
  inWork_.erase(record.file);
  // Each result is committed at once: a watch may idle for hours after it.
  if (store_ && !store_->Commit() && !storeFailureReported_) {
    storeFailureReported_ = true;
    messages_.Say("--store: " + store_->writeError());
    status_ = std::max(status_, kExitSomeFailed);
  }
  Emit(record);
}

int Watcher::Run() {
  if (!Setup()) {
    return kExitUsage;
  }
  if (!options_.quiet) {
    messages_.Say("watching " + options_.folder + (options_.pollSeconds > 0 ? " by polling" : ""));
  }
  if (!Write(records::RecordsHeader(options_.format, RecordColumns{false, store_ != nullptr}))) {
    ::close(signals_);
    return status_;
  }
  double now = Now();
  Rescan(options_.folder, now);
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
    pollfd fds[3] = {{signals_, POLLIN, 0},
                     {watch_ ? watch_->fd() : -1, POLLIN, 0},
                     {analysers_->ok() ? analysers_->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      messages_.Say(std::string("--watch: poll failed: ") + std::strerror(errno));
      Stop(kExitSomeFailed);
      break;
    }
    now = Now();
    if ((fds[2].revents & POLLIN) != 0) {
      for (const ScanRecord& record : analysers_->TakeDone()) {
        Finished(record);
      }
    }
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
        messages_.Say("--watch: events were lost; rescanning");
      }
      watch_->WatchTree(options_.folder);
      Rescan(options_.folder, now);
    }
    if (now >= nextRescan) {
      if (watch_) {
        watch_->WatchTree(options_.folder);
      }
      Rescan(options_.folder, now);
      nextRescan = now + rescanEvery;
    }
  }
  // The pictures in work are finished (each within its time limit) and their records written.
  for (const ScanRecord& record : analysers_->Drain()) {
    Finished(record);
  }
  analysers_.reset();
  if (exec_) {
    exec_->Finish(kExecGraceSeconds);
  }
  if (store_ && !store_->Commit()) {
    messages_.Say("--store: " + store::LostWritesText(*store_));
    if (!storeFailureReported_) {
      status_ = std::max(status_, kExitSomeFailed);
    }
  }
  if (store_ && !store_->writeError().empty()) {
    status_ = std::max(status_, kExitSomeFailed);
  }
  ::close(signals_);
  return status_;
}

}  // namespace

int RunWatch(const WatchOptions& options, std::FILE* out, const util::Messages& messages) {
  Watcher watcher(options, out, messages);
  return watcher.Run();
}

}  // namespace tarquel::watch
