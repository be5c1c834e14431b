// The parts of tarquel-scan that the end-to-end runs cannot pin down on their own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "cli/OrderedRunner.h"
#include "cli/OutputFormats.h"
#include "cli/OutputNames.h"
#include "cli/PictureScan.h"
#include "cli/Sharding.h"

namespace tarquel::scan {
namespace {

// Watches a run: how many items are in work at once, and how far work runs ahead of emission.
struct RunWatch {
  std::atomic<int> inWork{0};
  std::atomic<int> mostInWork{0};
  std::atomic<std::size_t> emitted{0};
  // The greatest distance seen between an item being started and the count of items emitted by
  // then. It means something only in a test whose emit callback raises emitted.
  std::atomic<std::size_t> furthestAhead{0};
  std::atomic<int> started{0};

  // Called from several worker threads at once, so both maxima are raised by compare-and-exchange.
  // A failed exchange reloads the stored value, and the loop ends once this thread's figure is
  // stored or another thread has stored one as large.
  void Begin(std::size_t item) {
    ++started;
    const int now = ++inWork;
    int most = mostInWork.load();
    while (now > most && !mostInWork.compare_exchange_weak(most, now)) {
    }
    // The item starting now has not been emitted, and items are emitted in order from 0, so
    // emitted is at most item and the unsigned difference cannot wrap.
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
  // Items 5, 42, 79 and so on take 15 ms on top of a spread of 0 to 400 µs: item 1 sleeps 400 µs
  // and item 2 sleeps 300 µs.
  const int slow = item % 37 == 5 ? 15000 : 0;
  std::this_thread::sleep_for(std::chrono::microseconds(slow + (item * 7919) % 5 * 100));
}

// Each scan thread keeps one workspace for all its pictures, and no thread reaches another's.
TEST(ScanThreadWorkspace, IsTheSameOnOneThreadAndAnotherOnEachThread) {
  AnalysisWorkspace* mine = &ScanThreadWorkspace();
  EXPECT_EQ(&ScanThreadWorkspace(), mine);
  AnalysisWorkspace* other = nullptr;
  // The join comes before other is read, and this thread's workspace is still alive, so the two
  // addresses cannot match through reuse of freed storage.
  std::thread([&] { other = &ScanThreadWorkspace(); }).join();
  EXPECT_NE(other, mine);
}

TEST(RunInOrder, EmitsEveryItemInOrderWithinTheJobsAndTheWindow) {
  constexpr std::size_t kCount = 240;
  constexpr unsigned kJobs = 6;
  constexpr std::size_t kWindow = 12;
  RunWatch watch;
  // A plain vector with no lock: the test relies on emit calls not overlapping.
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
  // Items 0 to 9 are accepted; item 10 is recorded and then refused, which makes eleven.
  EXPECT_EQ(order.size(), 11u);
  // Besides the 11 emitted items, at most one window of 8 may have begun, so 19 of the 1000 is the
  // limit.
  EXPECT_LE(watch.started.load(), static_cast<int>(11 + kWindow));
}

TEST(RunInOrder, NoItemsMeansNoCalls) {
  int calls = 0;
  // With nothing to refuse, an empty run counts as completed.
  EXPECT_TRUE(RunInOrder<int>(
      0, 4, 8, [&](std::size_t) { return ++calls; },
      [&](std::size_t, int) { return ++calls > 0; }));
  EXPECT_EQ(calls, 0);
}

TEST(AssignOutputStems, RepeatedStemsCountUpInInputOrder) {
  // The third path's own stem x-1 is already taken by b/x.jpg, so it becomes x-1-1, and c/x.png
  // goes on to x-2. A leading dot starts no extension, and a path without a file name becomes
  // "picture".
  const std::vector<std::string> paths = {"a/x.png",   "b/x.jpg",     "x-1.png",     "c/x.png",
                                          "d/a.b.jpg", "noextension", ".hidden.png", "dir/"};
  const std::vector<std::string> expected = {"x",   "x-1",         "x-1-1",   "x-2",
                                             "a.b", "noextension", ".hidden", "picture"};
  EXPECT_EQ(AssignOutputStems(paths), expected);
}

TEST(Sharding, HashIsFnv1a64AndSharesNeedOneToN) {
  // Shares are chosen by this hash, so its values must be the same on every machine; a changed
  // result would move pictures between shares.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);

  struct Case {
    const char* text;
    bool valid;
    uint64_t index, count;
  };
  // K runs from 1 to N, in bare digits without sign or space. The last count is above 2^64 - 1 and
  // must be refused, not wrapped.
  const Case cases[] = {
      {"1/1", true, 1, 1},    {"2/3", true, 2, 3},
      {"3/3", true, 3, 3},    {"0/3", false, 0, 0},
      {"4/3", false, 0, 0},   {"1/0", false, 0, 0},
      {"2", false, 0, 0},     {"/3", false, 0, 0},
      {"1/", false, 0, 0},    {"-1/3", false, 0, 0},
      {"+1/3", false, 0, 0},  {"1/3 ", false, 0, 0},
      {"1/3/4", false, 0, 0}, {"1/99999999999999999999", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Shard> shard = ParseShard(c.text);
    ASSERT_EQ(shard.has_value(), c.valid) << c.text;
    if (shard) {
      EXPECT_EQ(shard->index, c.index) << c.text;
      EXPECT_EQ(shard->count, c.count) << c.text;
    }
  }
}

TEST(Utf8, ValidityFollowsTheStrictRules) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // C0 AF and E0 80 AF both spell '/' in more bytes than it needs, and ED A0 80 is the surrogate
  // U+D800. F4 8F BF BF is U+10FFFF, the last code point, so F4 90 80 80 is the first one beyond
  // it.
  const Case cases[] = {
      {"ASCII", "plain.png", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xA5", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"Latin-1 byte", "caf\xE9.png", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
  }
  // The percent sign is escaped too, so a literal %E9 in a name stays distinct from an escaped
  // byte; the space is kept.
  EXPECT_EQ(PercentEscapeBytes("a b%\xE9\n.png"), "a b%25%E9%0A.png");
}

}  // namespace
}  // namespace tarquel::scan
