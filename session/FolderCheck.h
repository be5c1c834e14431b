#pragma once
// The window's check of a whole folder: every listed picture through the combined
// recognition in the background (PictureChecks.h), the results handed to the window's thread
// as they come, the progress counted, and a way to stop. No Qt: the window wakes its own
// thread when told there is news and takes the results there.
//
// State: idle until Start; running until every picture read has reported, then finished, or
// cancelled when Cancel came first. The owner's thread calls every member; only the wake
// callback runs on the checking thread. When no thread can be started (imaging/ThreadStart.h),
// Start checks the pictures itself, on the owner's thread, and wake is called there.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/PictureChecks.h"

namespace tarquel {

enum class CheckPhase { kIdle, kRunning, kFinished, kCancelled };

// One picture's result, by its name in the checked folder.
struct CheckedPicture {
  std::string name;
  PictureCheck check;
};

// How far a check has come, as of the last TakeResults.
struct CheckProgress {
  CheckPhase phase = CheckPhase::kIdle;
  std::size_t total = 0;  // the pictures the check was started on
  std::size_t checked = 0;
  std::size_t fire = 0;
  std::size_t noFire = 0;
  std::size_t unreadable = 0;
  double seconds = 0;  // from Start to the last result taken, or to the end
  // The result store's message when the store named could not be used (PictureChecks.h):
  // not opened, so the check runs without it, or results not written. Empty otherwise.
  std::string storeProblem;

  bool running() const { return phase == CheckPhase::kRunning; }
};

class FolderCheck {
 public:
  // wake is called on the checking thread when results or the end are there to be taken and
  // the last TakeResults took everything; it must only arrange for TakeResults to be called
  // on the owner's thread.
  explicit FolderCheck(std::function<void()> wake);
  // Cancels a running check and waits for the pictures under way.
  ~FolderCheck();
  FolderCheck(const FolderCheck&) = delete;
  FolderCheck& operator=(const FolderCheck&) = delete;

  // Starts checking names (bare names) in folder. A check still running is cancelled and
  // waited for first, and its results not yet taken are dropped.
  void Start(const std::string& folder, std::vector<std::string> names, CheckSettings settings);
  // Asks a running check to read no further picture; the ones under way still report. The
  // phase becomes kCancelled once they have (TakeResults).
  void Cancel();
  // The results that came in since the last call, in the order they came, and the progress
  // brought up to date with them.
  std::vector<CheckedPicture> TakeResults();
  const CheckProgress& progress() const { return m_progress; }
  const std::string& folder() const { return m_folder; }

 private:
  void Join();

  std::function<void()> m_wake;
  std::string m_folder;
  std::vector<std::string> m_names;
  CheckProgress m_progress;
  std::chrono::steady_clock::time_point m_started;
  std::atomic<bool> m_cancelled{false};
  std::thread m_runner;

  std::mutex m_mutex;  // guards what the checking threads hand over
  std::vector<CheckedPicture> m_arrived;
  std::string m_storeProblem;
  bool m_ended = false;
  bool m_woken = false;  // a wake is owed a TakeResults
  std::chrono::steady_clock::time_point m_endedAt;
};

}  // namespace tarquel
