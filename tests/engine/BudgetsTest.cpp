// The engine's budgets: the cgroup and size parsers behind the defaults, the edge threads of a
// picture and the memory gate.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CpuBudget.h"
#include "engine/Engine.h"
#include "engine/MemoryBudget.h"
#include "platform/Picture.h"
#include "util/Numbers.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::engine;
using namespace tarquel::util;
using std::nullopt;

TEST(CgroupCpuQuota, ParsesV2CpuMaxAndV1QuotaPairs) {
  struct V2Case {
    const char* contents;
    std::optional<double> cpus;
  };
  const std::vector<V2Case> v2 = {
      {"max 100000\n", nullopt},
      {"200000 100000\n", 2.0},
      {"150000 100000", 1.5},
      {"50000 100000\n", 0.5},
      {"0 100000", nullopt},
      {"100000 0", nullopt},
      {"", nullopt},
      {"max", nullopt},
      {"12x 100000", nullopt},
  };
  for (const V2Case& c : v2) {
    EXPECT_EQ(ParseCgroupV2CpuMax(c.contents), c.cpus) << "'" << c.contents << "'";
  }
  EXPECT_EQ(ParseCgroupV1CpuQuota("-1\n", "100000\n"), nullopt);
  EXPECT_EQ(ParseCgroupV1CpuQuota("300000\n", "100000\n"), 3.0);
  EXPECT_EQ(ParseCgroupV1CpuQuota("300000", "junk"), nullopt);
}

TEST(CgroupCpuQuota, DefaultJobsIsTheAffinityCountLoweredToTheQuotaRoundedUp) {
  struct Case {
    unsigned affinity;
    std::optional<double> quota;
    unsigned jobs;
  };
  const std::vector<Case> cases = {
      {15, nullopt, 15}, {2, nullopt, 2}, {15, 2.0, 2},          {15, 1.5, 2}, {15, 0.2, 1},
      {2, 8.0, 2},       {0, nullopt, 1}, {4096, nullopt, 1024}, {1, 0.0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultJobCount(c.affinity, c.quota, 1024), c.jobs)
        << c.affinity << " CPUs, quota " << c.quota.value_or(-1);
  }
  EXPECT_GE(AffinityCpuCount(), 1u);
}

TEST(ThreadsPerPicture, SharesTheUsableCpusAmongThePicturesInWork) {
  struct Case {
    unsigned usable;
    unsigned jobs;
    unsigned threads;  // --threads, 0 when not given
    std::size_t pictures;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {15, 15, 0, 1, 15},   // a lone picture gets every CPU
      {15, 15, 0, 5, 3},    // five pictures at once share them
      {15, 15, 0, 100, 1},  // more pictures than CPUs: one each
      {15, 4, 0, 100, 3},   // four at once, whatever the pictures
      {2, 2, 0, 1, 2},     {1, 1, 0, 1, 1},
      {15, 15, 0, 0, 15},  {15, 15, 6, 100, 6},  // given: taken as it is
      {15, 15, 1, 1, 1},
  };
  for (const Case& c : cases) {
    CpuSettings options;
    options.usableCpus = c.usable;
    options.jobs = c.jobs;
    options.threads = c.threads;
    EXPECT_EQ(ThreadsPerPicture(options, c.pictures), c.expected)
        << c.usable << " CPUs, -j " << c.jobs << ", --threads " << c.threads << ", " << c.pictures
        << " pictures";
  }
}

// The default edge threads: the CPUs the other runnable tasks leave, shared among the pictures
// at once, at most the bands the picture is worth (one per half megapixel, two from half a
// megapixel on, one below); never below 1.
TEST(DefaultEdgeThreads, TakesTheFreeCpusSharedAndBoundedByThePicturesSize) {
  constexpr uint64_t kFourMegapixels = 4096000;  // 7.8 half megapixels
  struct Case {
    const char* what;
    unsigned usable;
    unsigned others;
    std::size_t atOnce;
    uint64_t pixels;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"idle machine, size not known", 15, 0, 1, 0, 15},
      {"idle machine, 4.1 MP: one per half megapixel", 15, 0, 1, kFourMegapixels, 7},
      {"idle machine, 17.9 MP: every CPU", 15, 0, 1, 17890080, 15},
      {"a small picture: two, one following the decoder", 15, 0, 1, 570900, 2},
      {"a small picture on one free CPU: one", 15, 14, 1, 570900, 1},
      {"below half a megapixel: one, the band count it runs", 15, 0, 1, 300000, 1},
      {"exactly one half megapixel", 15, 0, 1, uint64_t{1} << 19, 2},
      {"three half megapixels", 15, 0, 1, uint64_t{3} << 19, 3},
      {"two half megapixels", 15, 0, 1, uint64_t{2} << 19, 2},
      {"eight others busy: seven left", 15, 8, 1, 0, 7},
      {"as many busy as CPUs", 15, 15, 1, kFourMegapixels, 1},
      {"more busy than CPUs", 15, 40, 1, 17890080, 1},
      {"free CPUs shared by three pictures", 15, 3, 3, 0, 4},
      {"more pictures than free CPUs", 15, 10, 8, 0, 1},
      {"no pictures counts as one", 4, 0, 0, 0, 4},
      {"no usable CPU still gives one", 0, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultEdgeThreads(c.usable, c.others, c.atOnce, c.pixels), c.expected) << c.what;
  }
}

TEST(DefaultEdgeThreads, RunnableTasksComeFromTheLoadLine) {
  struct Case {
    const char* line;
    std::optional<unsigned> expected;
  };
  const std::vector<Case> cases = {
      {"0.52 0.58 0.59 3/512 4242\n", 3},
      {"14.25 10.95 7.84 23/240 22633", 23},
      {"0.00 0.00 0.00 0/1 1", 0},
      {"0.52 0.58 0.59 3 4242", nullopt},  // no slash
      {"0.52 0.58 3/512", nullopt},        // a field short
      {"0.52 0.58 0.59 x/512 4242", nullopt},
      {"0.52 0.58 0.59 -1/512 4242", nullopt},
      {"", nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRunnableTasks(c.line), c.expected) << c.line;
  }
  // The real file: this thread itself is runnable, so the count parsed is at least 1.
  std::ifstream file("/proc/loadavg");
  std::string line;
  if (std::getline(file, line)) {
    const std::optional<unsigned> runnable = ParseRunnableTasks(line);
    ASSERT_TRUE(runnable.has_value()) << line;
    EXPECT_GE(*runnable, 1u) << line;
  }
}

// The run's threads: --threads as given, else DefaultEdgeThreads of the options' load, the
// pictures in work at once and the picture's size.
TEST(ThreadsPerPicture, CountsTheOtherTasksAndThePicturesSize) {
  CpuSettings options;
  options.usableCpus = 15;
  options.jobs = 15;
  options.otherRunnable = 12;
  EXPECT_EQ(ThreadsPerPicture(options, 1), 3u);
  EXPECT_EQ(ThreadsPerPicture(options, 2), 1u);
  options.otherRunnable = 0;
  EXPECT_EQ(ThreadsPerPicture(options, 1, 4096000), 7u);
  EXPECT_EQ(ThreadsPerPicture(options, 2, 17890080), 7u);  // two pictures left of the run
  options.threads = 12;
  options.otherRunnable = 30;
  EXPECT_EQ(ThreadsPerPicture(options, 1, 570900), 12u);  // given: taken as it is
}

TEST(MemoryLimits, SizesAndCgroupLimitsParse) {
  struct SizeCase {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const std::vector<SizeCase> sizes = {
      {"1048576", 1048576},   {"512M", 512ull << 20},    {"2G", 2ull << 30}, {"2g", 2ull << 30},
      {"64KiB", 64ull << 10}, {"1TB", 1ull << 40},       {"0", nullopt},     {"", nullopt},
      {"G", nullopt},         {"2X", nullopt},           {"2GG", nullopt},   {"-1G", nullopt},
      {"1.5G", nullopt},      {"17179869184T", nullopt},  // 2^64 bytes
  };
  for (const SizeCase& c : sizes) {
    EXPECT_EQ(ParseByteSize(c.text), c.bytes) << "'" << c.text << "'";
  }
  EXPECT_EQ(ParseCgroupMemoryLimit("max\n"), nullopt);
  EXPECT_EQ(ParseCgroupMemoryLimit("536870912\n"), 536870912u);
  EXPECT_EQ(ParseCgroupMemoryLimit("9223372036854771712\n"), nullopt);  // v1's "no limit"
  EXPECT_EQ(ParseCgroupMemoryLimit("lots"), nullopt);

  EXPECT_EQ(DefaultMemoryBudget(512u << 20, 16ull << 30), 512u << 20);
  EXPECT_EQ(DefaultMemoryBudget(64ull << 30, 16ull << 30), 16ull << 30);
  EXPECT_EQ(DefaultMemoryBudget(nullopt, 16ull << 30), 8ull << 30);
  EXPECT_EQ(DefaultMemoryBudget(nullopt, 0), 1ull << 30);

  EXPECT_EQ(PictureCostBytes(1000 * 1000), 10'000'000 + kPictureFixedBytes);
  // A claim the decoder refuses before allocating costs only the constant.
  EXPECT_EQ(PictureCostBytes(kMaxDecodePixels + 1), kPictureFixedBytes);
  // Analysed as it decodes, a picture holds no ARGB pixels.
  EXPECT_EQ(PictureCostBytes(1000 * 1000, PictureHold::kStreamed), 8'000'000 + kPictureFixedBytes);
  EXPECT_EQ(PictureCostBytes(kMaxDecodePixels + 1, PictureHold::kStreamed), kPictureFixedBytes);
}

// Acquires cost on a thread of its own; done says when Acquire returned.
struct Waiter {
  Waiter(MemoryBudget& budget, uint64_t cost)
      : thread([&budget, cost, this] {
          budget.Acquire(cost);
          done = true;
        }) {}
  ~Waiter() { thread.join(); }
  std::atomic<bool> done{false};
  std::thread thread;
};

bool BecomesTrue(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2000 && !flag; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag;
}

// Long enough for a waiter that should not be let through to get through if it could.
void GiveAWaiterTime() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(MemoryBudget, LetsThroughWhatFitsAndHoldsBackTheRest) {
  MemoryBudget budget(100);
  budget.Acquire(40);
  budget.Acquire(60);  // exactly full
  EXPECT_EQ(budget.held(), 100u);
  {
    Waiter third(budget, 1);
    GiveAWaiterTime();
    EXPECT_FALSE(third.done) << "a picture got through a full budget";
    budget.Release(40);
    EXPECT_TRUE(BecomesTrue(third.done));
  }
  EXPECT_EQ(budget.held(), 61u);
  budget.Release(60);
  budget.Release(1);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, APictureLargerThanTheBudgetRunsAlone) {
  MemoryBudget budget(100);
  budget.Acquire(10);
  {
    Waiter huge(budget, 500);
    GiveAWaiterTime();
    EXPECT_FALSE(huge.done) << "the oversized picture ran beside another";
    budget.Release(10);
    ASSERT_TRUE(BecomesTrue(huge.done)) << "the oversized picture never ran";
  }
  Waiter small(budget, 1);
  GiveAWaiterTime();
  EXPECT_FALSE(small.done) << "a picture ran beside the oversized one";
  budget.Release(500);
  EXPECT_TRUE(BecomesTrue(small.done));
  budget.Release(1);
}

TEST(MemoryBudget, ServesWaitersInTheOrderTheyCame) {
  MemoryBudget budget(100);
  budget.Acquire(50);
  Waiter large(budget, 80);  // waits for the 50 to go
  GiveAWaiterTime();
  // Would fit beside the 50, but must not pass the large one that came first.
  Waiter small(budget, 10);
  GiveAWaiterTime();
  EXPECT_FALSE(small.done) << "a later small picture passed an earlier large one";
  budget.Release(50);
  EXPECT_TRUE(BecomesTrue(large.done));
  EXPECT_TRUE(BecomesTrue(small.done));
  EXPECT_EQ(budget.held(), 90u);
  budget.Release(80);
  budget.Release(10);
}

TEST(MemoryBudget, ManyThreadsNeverHoldMoreThanTheBudget) {
  MemoryBudget budget(1000);
  std::atomic<uint64_t> inWork{0};
  std::atomic<uint64_t> peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const uint64_t cost = 100 + 50 * static_cast<uint64_t>((t + i) % 7);
        const MemoryReservation reserved(&budget, cost);
        const uint64_t now = inWork += cost;
        uint64_t seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        inWork -= cost;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_LE(peak.load(), 1000u);
  EXPECT_EQ(budget.held(), 0u);
}

// As many pictures run at once as fit: four quarters of the budget are all held together (each
// waits for the others at a latch, which only opens when the budget let all four in), and a
// fifth, however small, waits until one of them gives its share back.
TEST(MemoryBudget, LetsAsManyRunAtOnceAsFit) {
  MemoryBudget budget(1000);
  std::latch allIn(4);
  std::atomic<bool> release{false};
  std::vector<std::thread> quarters;
  for (int t = 0; t < 4; ++t) {
    quarters.emplace_back([&] {
      const MemoryReservation reserved(&budget, 250);
      allIn.count_down();
      while (!release) {
        std::this_thread::yield();
      }
    });
  }
  allIn.wait();
  EXPECT_EQ(budget.held(), 1000u);
  {
    Waiter fifth(budget, 1);
    GiveAWaiterTime();
    EXPECT_FALSE(fifth.done) << "a fifth picture got in beside four that fill the budget";
    release = true;
    for (std::thread& quarter : quarters) {
      quarter.join();
    }
    EXPECT_TRUE(BecomesTrue(fifth.done));
  }
  budget.Release(1);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace tarquel::scan
