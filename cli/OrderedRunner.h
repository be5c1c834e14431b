#pragma once
// Work on numbered items by several threads, results handed on strictly in number order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarquel::scan {

// Calls work(i) for i from 0 to count - 1 on min(jobs, count) threads and emit(i, result) on
// the calling thread in order of i, each as soon as it and all before it are done. No item is
// started while it lies window or more items past the next one to emit, so at most jobs items
// are in work and at most window results wait. emit returning false stops the run: no later
// item is started or emitted, the items in work are finished and dropped. work must not throw.
// Returns false when emit stopped the run, true otherwise.
template <typename Result, typename Work, typename Emit>
bool RunInOrder(std::size_t count, unsigned jobs, std::size_t window, Work&& work, Emit&& emit) {
  jobs = std::max(1u, jobs);
  window = std::max<std::size_t>(window, jobs);
  std::mutex mutex;
  std::condition_variable slotFreed;
  std::condition_variable resultReady;
  // Slot i % window holds the result of item i between its end and its emission; the window
  // rule guarantees that no two waiting items share a slot.
  std::vector<std::optional<Result>> slots(window);
  std::size_t nextToStart = 0;
  std::size_t nextToEmit = 0;
  bool stopped = false;

  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      slotFreed.wait(lock, [&] {
        return stopped || nextToStart >= count || nextToStart < nextToEmit + window;
      });
      if (stopped || nextToStart >= count) {
        return;
      }
      const std::size_t item = nextToStart++;
      lock.unlock();
      Result result = work(item);
      lock.lock();
      slots[item % window].emplace(std::move(result));
      resultReady.notify_one();
    }
  };

  std::vector<std::thread> threads;
  const std::size_t threadCount = std::min<std::size_t>(jobs, count);
  threads.reserve(threadCount);
  for (std::size_t t = 0; t < threadCount; ++t) {
    threads.emplace_back(worker);
  }

  bool completed = true;  // stays true unless emit says stop
  for (std::size_t item = 0; item < count; ++item) {
    std::unique_lock lock(mutex);
    std::optional<Result>& slot = slots[item % window];
    resultReady.wait(lock, [&] { return slot.has_value(); });
    Result result = std::move(*slot);
    slot.reset();
    nextToEmit = item + 1;
    lock.unlock();
    slotFreed.notify_all();
    if (!emit(item, std::move(result))) {
      completed = false;
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  slotFreed.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
  return completed;
}

}  // namespace tarquel::scan
