#pragma once
// Work on numbered items by several threads, results handed on strictly in number order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/ThreadStart.h"

namespace tarquel::engine {

// What a work call is told about the run at the moment its item starts.
struct ItemStart {
  // Items not yet finished, this one included: the ones in work and the ones not started.
  std::size_t unfinished = 0;
  // The item's place in the order of starts: 0 for the first item started.
  std::size_t rank = 0;
};

// The item to start next among first .. end - 1: the one not yet started with the largest
// weight, the earliest on a tie; with no weights, the earliest not yet started. started[i] is
// nonzero for the items already started; end when every item of the range has started.
inline std::size_t PickItemToStart(std::span<const uint64_t> weights,
                                   const std::vector<char>& started, std::size_t first,
                                   std::size_t end) {
  std::size_t best = end;
  for (std::size_t i = first; i < end; ++i) {
    if (started[i] != 0) {
      continue;
    }
    if (weights.empty()) {
      return i;
    }
    if (best == end || weights[i] > weights[best]) {
      best = i;
    }
  }
  return best;
}

// Calls work(i) for i from 0 to count - 1 on min(jobs, count) threads and emit(i, result) on
// the calling thread in order of i, each as soon as it and all before it are done. No item is
// started while it lies window or more items past the next one to emit, so at most jobs items
// are in work and at most window results wait. Within that look-ahead the item of the largest
// weight starts first (weights empty, or one per item: the earliest first), so a long item late
// in the list does not start last and hold up the end of the run. work is called as work(i) or,
// when it takes one, work(i, ItemStart). emit returning false stops the run: no later item is
// started or emitted, the items in work are finished and dropped. work must not throw.
// The threads are started as every thread of the analysis is (TryStartThread,
// imaging/ThreadStart.h); the runner stops asking at the first that cannot start and does
// without it, and when none can, every item is worked on the calling thread, in input order,
// each emitted as it is done. Returns false when emit stopped the run, true otherwise.
template <typename Result, typename Work, typename Emit>
bool RunInOrder(std::size_t count, unsigned jobs, std::size_t window,
                std::span<const uint64_t> weights, Work&& work, Emit&& emit) {
  jobs = std::max(1u, jobs);
  window = std::max<std::size_t>(window, jobs);
  if (weights.size() != count) {
    weights = {};
  }
  std::mutex mutex;
  std::condition_variable slotFreed;
  std::condition_variable resultReady;
  // Slot i % window holds the result of item i between its end and its emission; the window
  // rule guarantees that no two waiting items share a slot.
  std::vector<std::optional<Result>> slots(window);
  std::vector<char> started(count, 0);
  std::size_t firstUnstarted = 0;  // every item before it has started
  std::size_t finished = 0;
  std::size_t startedCount = 0;
  std::size_t nextToEmit = 0;
  bool stopped = false;

  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      slotFreed.wait(lock, [&] {
        return stopped || firstUnstarted >= count || firstUnstarted < nextToEmit + window;
      });
      if (stopped || firstUnstarted >= count) {
        return;
      }
      const std::size_t item =
          PickItemToStart(weights, started, firstUnstarted, std::min(count, nextToEmit + window));
      started[item] = 1;
      while (firstUnstarted < count && started[firstUnstarted] != 0) {
        ++firstUnstarted;
      }
      const ItemStart start{count - finished, startedCount++};
      lock.unlock();
      Result result = [&] {
        if constexpr (std::is_invocable_v<Work&, std::size_t, ItemStart>) {
          return work(item, start);
        } else {
          return work(item);
        }
      }();
      lock.lock();
      ++finished;
      slots[item % window].emplace(std::move(result));
      resultReady.notify_one();
    }
  };

  std::vector<std::thread> threads;
  const std::size_t threadCount = std::min<std::size_t>(jobs, count);
  threads.reserve(threadCount);
  for (std::size_t t = 0; t < threadCount; ++t) {
    std::thread thread = TryStartThread(worker);
    if (!thread.joinable()) {
      break;
    }
    threads.push_back(std::move(thread));
  }
  if (threads.empty()) {
    // No thread could start: the calling thread does the work itself, item by item.
    for (std::size_t item = 0; item < count; ++item) {
      const ItemStart begun{count - item, item};
      Result result = [&] {
        if constexpr (std::is_invocable_v<Work&, std::size_t, ItemStart>) {
          return work(item, begun);
        } else {
          return work(item);
        }
      }();
      if (!emit(item, std::move(result))) {
        return false;
      }
    }
    return true;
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

// The same in input order: each item starts as soon as a thread and the window allow.
template <typename Result, typename Work, typename Emit>
bool RunInOrder(std::size_t count, unsigned jobs, std::size_t window, Work&& work, Emit&& emit) {
  return RunInOrder<Result>(count, jobs, window, std::span<const uint64_t>(),
                            std::forward<Work>(work), std::forward<Emit>(emit));
}

}  // namespace tarquel::engine
