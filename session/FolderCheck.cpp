/*
 * Runs one folder check at a time on a background thread and hands its results to the owner's
 * thread. The checking side appends results, store messages and the end mark under the mutex and
 * calls the wake; TakeResults empties that hand-over and turns it into progress. The progress
 * itself belongs to the owner's thread and needs no lock. A run leaves the running phase only in a
 * TakeResults call that sees the end mark.
 */
#include "session/FolderCheck.h"

#include <utility>

#include "imaging/ThreadStart.h"

namespace tarquel {

FolderCheck::FolderCheck(std::function<void()> wake) : m_wake(std::move(wake)) {}

FolderCheck::~FolderCheck() {
  // The flag goes up before the join to shorten the wait; the join must finish before the members
  // go, because the runner still uses them.
  m_cancelled.store(true, std::memory_order_release);
  Join();
}

void FolderCheck::Join() {
  if (m_runner.joinable()) {
    m_runner.join();
  }
}

void FolderCheck::Start(const std::string& folder, std::vector<std::string> names,
                        CheckSettings settings) {
  m_cancelled.store(true, std::memory_order_release);
  // The runner reads m_names without the lock, so the list may be replaced only after this join.
  Join();
  {
    const std::lock_guard lock(m_mutex);
    m_arrived.clear();
    m_storeProblem.clear();
    m_ended = false;
    m_woken = false;
  }
  m_folder = folder;
  m_names = std::move(names);
  m_progress = CheckProgress{};
  m_progress.phase = CheckPhase::kRunning;
  m_progress.total = m_names.size();
  // Lowered only after the join; any earlier and the old run would go on reading pictures.
  m_cancelled.store(false, std::memory_order_release);
  m_started = std::chrono::steady_clock::now();

  std::vector<std::string> paths;
  paths.reserve(m_names.size());
  // Both "a" and "a/" give "a/x.jpg"; an empty folder leaves the names bare.
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  for (const std::string& name : m_names) {
    paths.push_back(prefix + name);
  }
  // Says there is news unless a wake is already owed; under m_mutex.
  const auto wakeLocked = [this] {
    if (!m_woken) {
      m_woken = true;
      m_wake();
    }
  };
  // Captures by value, since the thread outlives this call.
  const auto check = [this, wakeLocked, paths = std::move(paths), settings = std::move(settings)] {
    RunPictureChecks(
        paths, settings, m_cancelled,
        [&](std::size_t index, PictureCheck picture) {
          const std::lock_guard lock(m_mutex);
          m_arrived.push_back(CheckedPicture{m_names[index], std::move(picture)});
          wakeLocked();
        },
        [&](const std::string& problem) {
          const std::lock_guard lock(m_mutex);
          if (!m_storeProblem.empty()) {
            m_storeProblem += "; ";
          }
          m_storeProblem += problem;
          wakeLocked();
        });
    const std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedAt = std::chrono::steady_clock::now();
    wakeLocked();
  };
  // Started as every thread of the analysis is; without a thread to give, the check runs
  // here, and its results wait for the next TakeResults.
  m_runner = TryStartThread(check);
  if (!m_runner.joinable()) {
    check();
  }
}

void FolderCheck::Cancel() {
  if (m_progress.running()) {
    m_cancelled.store(true, std::memory_order_release);
  }
}

std::vector<CheckedPicture> FolderCheck::TakeResults() {
  std::vector<CheckedPicture> taken;
  bool ended = false;
  std::chrono::steady_clock::time_point endedAt;
  std::string storeProblem;
  {
    const std::lock_guard lock(m_mutex);
    taken.swap(m_arrived);
    ended = m_ended;
    endedAt = m_endedAt;
    storeProblem = m_storeProblem;
    // Cleared under the same lock as the swap, so a result arriving afterwards triggers a new
    // wake.
    m_woken = false;
  }
  if (!m_progress.running()) {
    return taken;
  }
  m_progress.storeProblem = std::move(storeProblem);
  for (const CheckedPicture& picture : taken) {
    ++m_progress.checked;
    switch (picture.check.verdict) {
      case CheckVerdict::kFire:
        ++m_progress.fire;
        break;
      case CheckVerdict::kNoFire:
        ++m_progress.noFire;
        break;
      case CheckVerdict::kUnreadable:
        ++m_progress.unreadable;
        break;
    }
  }
  // The recorded end keeps a late call from lengthening the time.
  const auto until = ended ? endedAt : std::chrono::steady_clock::now();
  m_progress.seconds = std::chrono::duration<double>(until - m_started).count();
  if (ended) {
    Join();
    // A cancel that came too late to skip anything counts as finished: 10 of 10 checked is
    // finished, 7 of 10 is cancelled.
    m_progress.phase =
        m_cancelled.load(std::memory_order_acquire) && m_progress.checked < m_progress.total
            ? CheckPhase::kCancelled
            : CheckPhase::kFinished;
  }
  return taken;
}

}  // namespace tarquel
