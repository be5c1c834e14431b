// The ordered runner and the threads' workspaces: what the end-to-end runs cannot pin down.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <thread>

#include "engine/Engine.h"
#include "engine/OrderedRunner.h"
#include "tests/support/ThreadStarts.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::engine;

// Watches a run: how many items are in work at once, and how far work runs ahead of emission.
struct RunWatch {
  std::atomic<int> inWork{0};
  std::atomic<int> mostInWork{0};
  std::atomic<std::size_t> emitted{0};
  std::atomic<std::size_t> furthestAhead{0};
  std::atomic<int> started{0};

  void Begin(std::size_t item) {
    ++started;
    const int now = ++inWork;
    int most = mostInWork.load();
    while (now > most && !mostInWork.compare_exchange_weak(most, now)) {
    }
    const std::size_t ahead = item - emitted.load();
    std::size_t furthest = furthestAhead.load();
    while (ahead > furthest && !furthestAhead.compare_exchange_weak(furthest, ahead)) {
    }
  }
  void End() { --inWork; }
};

// Uneven, repeatable work times: later items often finish before earlier ones, and now and
// then one item takes long enough for all the others to press against the window.
void Work(std::size_t item) {
  const int slow = item % 37 == 5 ? 15000 : 0;
  std::this_thread::sleep_for(std::chrono::microseconds(slow + (item * 7919) % 5 * 100));
}

// Each scan thread keeps one workspace for all its pictures, and no thread reaches another's.
TEST(ThreadWorkspace, IsTheSameOnOneThreadAndAnotherOnEachThread) {
  AnalysisWorkspace* mine = &ThreadWorkspace();
  EXPECT_EQ(&ThreadWorkspace(), mine);
  AnalysisWorkspace* other = nullptr;
  std::thread([&] { other = &ThreadWorkspace(); }).join();
  EXPECT_NE(other, mine);
}

TEST(RunInOrder, EmitsEveryItemInOrderWithinTheJobsAndTheWindow) {
  constexpr std::size_t kCount = 240;
  constexpr unsigned kJobs = 6;
  constexpr std::size_t kWindow = 12;
  RunWatch watch;
  std::vector<std::size_t> order;
  const bool completed = RunInOrder<std::size_t>(
      kCount, kJobs, kWindow,
      [&](std::size_t item) {
        watch.Begin(item);
        Work(item);
        watch.End();
        return item * item;
      },
      [&](std::size_t item, std::size_t result) {
        EXPECT_EQ(result, item * item);
        order.push_back(item);
        ++watch.emitted;
        return true;
      });
  EXPECT_TRUE(completed);
  ASSERT_EQ(order.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(order[i], i) << "emitted out of order at position " << i;
  }
  EXPECT_LE(watch.mostInWork.load(), static_cast<int>(kJobs));
  EXPECT_GT(watch.mostInWork.load(), 1) << "the work never ran in parallel";
  // emitted counts an item once emit has returned, the runner once emit has been called: one
  // item of slack.
  EXPECT_LE(watch.furthestAhead.load(), kWindow);
}

TEST(RunInOrder, StopsStartingWorkWhenEmitRefuses) {
  constexpr std::size_t kWindow = 8;
  RunWatch watch;
  std::vector<std::size_t> order;
  const bool completed = RunInOrder<std::size_t>(
      1000, 4, kWindow,
      [&](std::size_t item) {
        watch.Begin(item);
        Work(item);
        watch.End();
        return item;
      },
      [&](std::size_t item, std::size_t) {
        order.push_back(item);
        return item < 10;
      });
  EXPECT_FALSE(completed);
  EXPECT_EQ(order.size(), 11u);
  EXPECT_LE(watch.started.load(), static_cast<int>(11 + kWindow));
}

TEST(RunInOrder, NoItemsMeansNoCalls) {
  int calls = 0;
  EXPECT_TRUE(RunInOrder<int>(
      0, 4, 8, [&](std::size_t) { return ++calls; },
      [&](std::size_t, int) { return ++calls > 0; }));
  EXPECT_EQ(calls, 0);
}

// The pick among the window's items: the largest weight not yet started, the earliest on a
// tie, only within [first, end); the earliest when there are no weights.
TEST(PickItemToStart, TakesTheLargestUnstartedWithinTheRange) {
  const std::vector<uint64_t> weights = {5, 9, 9, 1, 30, 2};
  struct Case {
    std::vector<char> started;
    std::size_t first;
    std::size_t end;
    bool weighted;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0}, 0, 6, true, 4},   // the largest anywhere
      {{0, 0, 0, 0, 0, 0}, 0, 4, true, 1},   // 30 lies past the range; 9 twice: the earlier
      {{0, 1, 0, 0, 0, 0}, 0, 4, true, 2},   // the earlier 9 has started
      {{0, 1, 1, 0, 1, 0}, 0, 6, true, 0},   // 5 is the largest left
      {{1, 1, 1, 0, 1, 0}, 3, 6, true, 5},   // 2 beats 1
      {{1, 1, 1, 1, 1, 1}, 3, 6, true, 6},   // nothing left: end
      {{1, 0, 0, 0, 0, 0}, 0, 6, false, 1},  // no weights: the earliest unstarted
      {{1, 1, 1, 1, 1, 1}, 0, 6, false, 6},
  };
  for (const Case& c : cases) {
    const std::span<const uint64_t> given =
        c.weighted ? std::span<const uint64_t>(weights) : std::span<const uint64_t>();
    EXPECT_EQ(PickItemToStart(given, c.started, c.first, c.end), c.expected)
        << "range " << c.first << ".." << c.end << (c.weighted ? ", weighted" : "");
  }
}

// One job and a window over the whole list: items start strictly by falling weight, ties in
// input order, and the results still come out in input order.
TEST(RunInOrder, StartsTheHeaviestFirstAndEmitsInInputOrder) {
  const std::vector<uint64_t> weights = {3, 50, 7, 7, 1, 900, 0, 12};
  std::vector<std::size_t> starts;
  std::vector<std::size_t> emitted;
  EXPECT_TRUE(RunInOrder<std::size_t>(
      weights.size(), 1, 64, weights,
      [&](std::size_t item, ItemStart start) {
        EXPECT_EQ(start.rank, starts.size());
        starts.push_back(item);
        return item + 100;
      },
      [&](std::size_t item, std::size_t result) {
        EXPECT_EQ(result, item + 100);
        emitted.push_back(item);
        return true;
      }));
  EXPECT_EQ(starts, (std::vector<std::size_t>{5, 1, 7, 2, 3, 0, 4, 6}));
  EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Heavy items far down a long list wait for the window to reach them: no item ever starts
// window or more past the next to emit, each heavy one starts ahead of the light ones after
// it, the order of emission holds, and the items left counted at each start run from the
// whole list down to no more than the jobs.
TEST(RunInOrder, LooksAheadNoFurtherThanTheWindow) {
  constexpr std::size_t kCount = 200;
  constexpr unsigned kJobs = 4;
  constexpr std::size_t kWindow = 8;
  std::vector<uint64_t> weights(kCount, 1);
  for (std::size_t i = 17; i < kCount; i += 23) {
    weights[i] = 1000;  // each lies well past the first window
  }
  RunWatch watch;
  std::mutex mutex;
  // The runner's own order of starts (ItemStart::rank): the calls themselves may begin in
  // another order once the runner has let go of its lock.
  std::vector<std::size_t> startRank(kCount, kCount);
  std::vector<std::size_t> unfinished;
  std::vector<std::size_t> order;
  EXPECT_TRUE(RunInOrder<std::size_t>(
      kCount, kJobs, kWindow, weights,
      [&](std::size_t item, ItemStart start) {
        watch.Begin(item);
        {
          std::lock_guard lock(mutex);
          startRank[item] = start.rank;
          unfinished.push_back(start.unfinished);
        }
        Work(item);
        watch.End();
        return item;
      },
      [&](std::size_t item, std::size_t) {
        order.push_back(item);
        ++watch.emitted;
        return true;
      }));
  ASSERT_EQ(order.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(order[i], i) << "emitted out of order at position " << i;
  }
  EXPECT_LE(watch.furthestAhead.load(), kWindow);
  EXPECT_LE(watch.mostInWork.load(), static_cast<int>(kJobs));
  std::vector<std::size_t> ranks = startRank;
  std::sort(ranks.begin(), ranks.end());
  for (std::size_t r = 0; r < kCount; ++r) {
    ASSERT_EQ(ranks[r], r) << "the ranks are not the places 0 .. count - 1";
  }
  EXPECT_EQ(startRank[0], 0u) << "the first window holds no heavy item";
  // Whenever a later item can start, a heavy one before it is inside the window too, so it
  // has started already: every heavy item starts before every light item after it.
  for (std::size_t i = 17; i < kCount; i += 23) {
    for (std::size_t j = i + 1; j < kCount; ++j) {
      if (weights[j] == 1) {
        ASSERT_LT(startRank[i], startRank[j]) << "heavy item " << i << ", light item " << j;
      }
    }
  }
  ASSERT_EQ(unfinished.size(), kCount);
  EXPECT_EQ(unfinished.front(), kCount);
  EXPECT_GE(*std::min_element(unfinished.begin(), unfinished.end()), 1u);
  EXPECT_LE(*std::min_element(unfinished.begin(), unfinished.end()), kJobs);
}

// A process at its thread limit (or one whose threads' stacks do not fit in its address space)
// cannot start a worker: the run goes on, on the calling thread, in input order.
TEST(RunInOrder, WithoutThreadsTheCallingThreadDoesTheWork) {
  for (const unsigned jobs : {1u, 4u}) {
    const testing::ThreadStartFailure noThreads;
    std::vector<std::size_t> emitted;
    std::vector<std::size_t> unfinished;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    const bool completed = RunInOrder<std::size_t>(
        6, jobs, 8, std::vector<uint64_t>{1, 9, 1, 9, 1, 9},
        [&](std::size_t item, ItemStart begun) {
          onCaller = onCaller && std::this_thread::get_id() == caller;
          unfinished.push_back(begun.unfinished);
          return item * 10;
        },
        [&](std::size_t item, std::size_t result) {
          EXPECT_EQ(result, item * 10);
          emitted.push_back(item);
          return item != 4;  // stopping still works
        });
    EXPECT_FALSE(completed) << jobs << " jobs";
    EXPECT_TRUE(onCaller) << jobs << " jobs";
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << jobs << " jobs";
    EXPECT_EQ(unfinished, (std::vector<std::size_t>{6, 5, 4, 3, 2})) << jobs << " jobs";
    EXPECT_EQ(noThreads.refused(), 1u) << jobs << " jobs";
  }
}

// Some threads start, the rest do not: the ones that did do all the work.
TEST(RunInOrder, ThreadsThatCannotStartAreDoneWithout) {
  const testing::ThreadStartFailure oneOnly(1);
  std::vector<std::size_t> emitted;
  const bool completed = RunInOrder<std::size_t>(
      20, 4, 8, [](std::size_t item) { return item; },
      [&](std::size_t item, std::size_t result) {
        EXPECT_EQ(result, item);
        emitted.push_back(item);
        return true;
      });
  EXPECT_TRUE(completed);
  EXPECT_EQ(emitted.size(), 20u);
  EXPECT_TRUE(std::is_sorted(emitted.begin(), emitted.end()));
  EXPECT_EQ(oneOnly.started(), 1u);
  EXPECT_EQ(oneOnly.refused(), 1u) << "the runner stops asking after the first refusal";
}

}  // namespace
}  // namespace tarquel::scan
