// The window's folder check without the window: every picture through the combined
// recognition in the background, results taken on the owner's thread as they come, the
// counts, cancelling, and the results equal to the analysis of each file on its own.

#include "session/FolderCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/StreamedAnalysis.h"
#include "platform/FileFinder.h"
#include "tests/session/TestPictures.h"
#include "tests/support/SharedPhotos.h"
#include "tests/support/ThreadStarts.h"

namespace tarquel {
namespace {

using testing::Flame;
using testing::kBlack;
using testing::Uniform;
using testing::WritePng;

// A folder that lives as long as the object. Tests declare it before the Owner, so the owner goes
// first and its check has stopped before the files are deleted.
class ScratchFolder {
 public:
  // The process id keeps test programs running side by side apart, and the counter separates
  // folders within one process, as when a test has one for pictures and one for stores.
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("tarquel-check-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once. Binary mode keeps the bytes unchanged.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  // The method hides the type of the same name inside this class, hence the qualified parameter
  // type.
  void Picture(const std::string& name, const tarquel::Picture& picture) const {
    // PNG bytes are written whatever the name says; a test can thus have a "dark.jpg" that holds a
    // PNG.
    WritePng(path_ / name, picture);
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// Stands in for the window's event loop: wake marks news, Wait takes it on this thread.
class Owner {
 public:
  // May be called from a background thread, or from inside Start when no thread could be had. It
  // only records the news under the lock and never calls back into the check; results are taken in
  // TakeUntilEnd.
  FolderCheck check{[this] {
    const std::lock_guard lock(mutex_);
    ++wakes_;
    news_ = true;
    cv_.notify_all();
  }};

  // Takes results until the check is no longer running, or until stop says so.
  std::vector<CheckedPicture> TakeUntilEnd(const std::function<bool()>& stop = [] {
    return false;
  }) {
    std::vector<CheckedPicture> all;
    // One deadline for the whole call, not for each wait, so a check that hangs fails the test
    // instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // stop is asked once per round and only while the check is running, so a test can also use it
    // as a hook to act between two rounds.
    while (check.progress().running() && !stop()) {
      {
        std::unique_lock lock(mutex_);
        // The predicate covers news that came before the wait began as well as wakeups without
        // news.
        if (!cv_.wait_until(lock, deadline, [&] { return news_; })) {
          ADD_FAILURE() << "no news for a minute";
          return all;
        }
        // Cleared before the results are taken: a result arriving in between sets it again and
        // costs at most an empty round, whereas clearing it afterwards could lose that wake and
        // leave the loop waiting.
        news_ = false;
      }
      // Outside the block that holds the lock, so a wake from another thread isn't held up while
      // results are moved out.
      for (CheckedPicture& picture : check.TakeResults()) {
        all.push_back(std::move(picture));
      }
    }
    return all;
  }
  int wakes() {
    // The count is written on whichever thread wakes, so reading it needs the same lock.
    const std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool news_ = false;
  int wakes_ = 0;
};

TEST(FolderCheck, ChecksEveryPictureAsTheAnalysisOfItsFileAloneAndCountsThem) {
  ScratchFolder folder;
  folder.Picture("flame.png", Flame());
  folder.Picture("dark.jpg", Uniform(64, 48, kBlack));
  folder.Write("notes.jpg", "no picture here");
  // "gone.jpg" is never written, so the list covers both ways to be unreadable: a missing file and
  // a file that is not a picture.
  const std::vector<std::string> names = {"dark.jpg", "flame.png", "gone.jpg", "notes.jpg"};

  Owner owner;
  EXPECT_EQ(owner.check.progress().phase, CheckPhase::kIdle);
  owner.check.Start(folder.path(), names, CheckSettings{});
  EXPECT_TRUE(owner.check.progress().running());
  EXPECT_EQ(owner.check.progress().total, 4u);
  const std::vector<CheckedPicture> results = owner.TakeUntilEnd();

  ASSERT_EQ(results.size(), 4u);
  std::map<std::string, PictureCheck> byName;
  for (const CheckedPicture& result : results) {
    // emplace refuses a name it already has, which turns a picture reported twice into a failure
    // instead of an overwritten entry.
    EXPECT_TRUE(byName.emplace(result.name, result.check).second) << "twice: " << result.name;
  }
  EXPECT_EQ(byName["flame.png"].verdict, CheckVerdict::kFire);
  // Judged by its contents: the name ends in .jpg but the file holds a PNG.
  EXPECT_EQ(byName["dark.jpg"].verdict, CheckVerdict::kNoFire);
  EXPECT_EQ(byName["notes.jpg"].verdict, CheckVerdict::kUnreadable);
  EXPECT_EQ(byName["notes.jpg"].reason, "not an image");
  EXPECT_EQ(byName["gone.jpg"].verdict, CheckVerdict::kUnreadable);
  EXPECT_EQ(byName["gone.jpg"].reason, "file not found");
  for (const std::string name : {"flame.png", "dark.jpg"}) {
    // A new workspace for each file, so nothing carries over from one analysis to the next.
    AnalysisWorkspace workspace;
    const FileAnalysis alone = AnalyseFireFile(folder.path() + "/" + name, workspace);
    ASSERT_TRUE(alone.ok()) << name;
    const FireAnalysis& checked = byName[name].analysis;
    EXPECT_EQ(checked.fire, alone.analysis.fire) << name;
    EXPECT_EQ(checked.colorMeasure, alone.analysis.colorMeasure) << name;
    EXPECT_EQ(checked.edgePixels, alone.analysis.edgePixels) << name;
    EXPECT_EQ(checked.shapeEvidence.firstFailed, alone.analysis.shapeEvidence.firstFailed) << name;
    EXPECT_TRUE(byName[name].reason.empty());
  }

  const CheckProgress& progress = owner.check.progress();
  EXPECT_EQ(progress.phase, CheckPhase::kFinished);
  // All four count as checked, the unreadable ones included: 1 fire + 1 without + 2 unreadable.
  EXPECT_EQ(progress.checked, 4u);
  EXPECT_EQ(progress.fire, 1u);
  EXPECT_EQ(progress.noFire, 1u);
  EXPECT_EQ(progress.unreadable, 2u);
  EXPECT_GT(progress.seconds, 0.0);
  // Wakes may be fewer than results, because several results can be waiting behind one wake; the
  // upper bound is 4 results + 1 end.
  EXPECT_LE(owner.wakes(), 5) << "one wake per result at most, and the end";
  // Taking again after the end gives nothing and leaves the phase as it was.
  EXPECT_TRUE(owner.check.TakeResults().empty());
  EXPECT_EQ(owner.check.progress().phase, CheckPhase::kFinished);
}

TEST(FolderCheck, CancelStopsStartingPicturesAndSaysItWasCancelled) {
  ScratchFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("p" + std::to_string(i) + ".png");
    folder.Picture(names.back(), Uniform(300, 200, kBlack));
  }
  Owner owner;
  // With a single job the pictures go one after another, so most of the 40 are still waiting when
  // the first result arrives.
  owner.check.Start(folder.path(), names, CheckSettings{.storeFile = {}, .jobs = 1});
  bool cancelled = false;
  std::vector<CheckedPicture> results = owner.TakeUntilEnd([&] {
    // Waits for a first result, then cancels once. It still returns false, so the loop goes on
    // until the check itself reports its end and results that were already under way are collected
    // too.
    if (!cancelled && owner.check.progress().checked > 0) {
      owner.check.Cancel();
      cancelled = true;
    }
    return false;
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(owner.check.progress().phase, CheckPhase::kCancelled);
  EXPECT_LT(owner.check.progress().checked, names.size());
  // Results handed over and pictures counted must match even when the run is cut short.
  EXPECT_EQ(owner.check.progress().checked, results.size());
  EXPECT_GE(results.size(), 1u);
  for (const CheckedPicture& result : results) {
    // A picture caught by the cancelling is either finished properly or not reported; it must not
    // show up as unreadable.
    EXPECT_EQ(result.check.verdict, CheckVerdict::kNoFire) << result.name;
  }
}

TEST(FolderCheck, AStartWhileRunningBeginsAgainAndTheEndOfTheOwnerStopsTheCheck) {
  ScratchFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("p" + std::to_string(i) + ".png");
    folder.Picture(names.back(), Uniform(400, 300, kBlack));
  }
  {
    Owner owner;
    owner.check.Start(folder.path(), names, CheckSettings{.storeFile = {}, .jobs = 1});
    // Replaces the run of 20 while it is still going. The totals below are 2, so nothing of the
    // first run may be added to the second.
    owner.check.Start(folder.path(), {"p0.png", "p1.png"}, CheckSettings{});
    const std::vector<CheckedPicture> results = owner.TakeUntilEnd();
    std::set<std::string> seen;
    for (const CheckedPicture& result : results) {
      seen.insert(result.name);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"p0.png", "p1.png"}));
    EXPECT_EQ(owner.check.progress().total, 2u);
    EXPECT_EQ(owner.check.progress().checked, 2u);
    EXPECT_EQ(owner.check.progress().phase, CheckPhase::kFinished);
  }
  // Destroyed while running: cancelled and waited for, nothing left behind.
  Owner owner;
  // The test ends right here with the check running. The owner was declared after the folder, so
  // it is destroyed first and the pictures are still there while the check winds down.
  owner.check.Start(folder.path(), names, CheckSettings{.storeFile = {}, .jobs = 2});
}

// On a system that gives no thread, or only the check's own, the check still runs and gives
// what it gives with threads: with none, Start checks the pictures itself on the owner's thread
// (nothing is thrown into the window's event loop), and the results wait for TakeResults.
TEST(FolderCheck, WithoutThreadsToStartItChecksOnTheThreadsThereAre) {
  ScratchFolder folder;
  folder.Picture("flame.png", Flame());
  folder.Picture("dark.jpg", Uniform(64, 48, kBlack));
  folder.Write("notes.jpg", "no picture here");
  const std::vector<std::string> names = {"dark.jpg", "flame.png", "notes.jpg"};
  const CheckSettings settings{.storeFile = {}, .jobs = 3};
  // The run with threads sets the expected results, and it is over before any thread start is made
  // to fail.
  Owner threaded;
  threaded.check.Start(folder.path(), names, settings);
  const std::vector<CheckedPicture> expected = threaded.TakeUntilEnd();
  ASSERT_EQ(expected.size(), names.size());

  for (const std::size_t allowed : {0u, 1u}) {
    SCOPED_TRACE(std::to_string(allowed) + " thread starts allowed");
    // Declared before the owner, so starts stay limited for the owner's whole life.
    const testing::ThreadStartFailure failure(allowed);
    Owner owner;
    owner.check.Start(folder.path(), names, settings);
    std::vector<CheckedPicture> got;
    if (allowed == 0) {
      EXPECT_GT(owner.wakes(), 0) << "the news is there when Start returns";
      // One call is enough without waiting: with no thread at all, the work was done inside Start.
      got = owner.check.TakeResults();
    } else {
      got = owner.TakeUntilEnd();
    }
    // Shows that the limit was really met; otherwise the comparison would only repeat the threaded
    // run.
    EXPECT_GT(failure.refused(), 0u);
    EXPECT_EQ(owner.check.progress().phase, CheckPhase::kFinished);
    EXPECT_EQ(owner.check.progress().checked, names.size());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Compared position by position, so the order has to be the same too, however many threads
      // did the work.
      EXPECT_EQ(got[i].name, expected[i].name);
      EXPECT_EQ(got[i].check.verdict, expected[i].check.verdict) << got[i].name;
      EXPECT_EQ(got[i].check.reason, expected[i].check.reason) << got[i].name;
      EXPECT_EQ(got[i].check.analysis.colorMeasure, expected[i].check.analysis.colorMeasure)
          << got[i].name;
      EXPECT_EQ(got[i].check.analysis.edgePixels, expected[i].check.analysis.edgePixels)
          << got[i].name;
    }
  }
}

TEST(RunPictureChecks, ReportsEveryPictureOnceOnTheCallingThreadInTheListsOrder) {
  ScratchFolder folder;
  // Deliberately not sorted: starting with the largest file means indexes 3, 1, 4, 2, 0, while the
  // reports must still come as 0 to 4.
  const std::vector<int> sides = {20, 160, 40, 320, 80};
  std::vector<std::string> paths;
  for (int side : sides) {
    const std::string name = "side" + std::to_string(side) + ".png";
    // Noise compresses badly, so a larger side makes a larger file, which starts first.
    folder.Picture(name, testing::MakePicture(side, side, [](int32_t x, int32_t y) {
                     // The product wraps as an unsigned number, and the shift by 8 leaves its top
                     // eight bits zero, so they are 0xFF in every pixel while the lower 24 vary.
                     return 0xFF000000u |
                            static_cast<uint32_t>((x * 7919 + y * 104729) * 2654435761u >> 8);
                   }));
    paths.push_back(folder.path() + "/" + name);
  }
  const std::atomic<bool> never{false};
  const std::thread::id caller = std::this_thread::get_id();
  for (const unsigned jobs : {1u, 3u, 0u}) {
    SCOPED_TRACE(jobs);
    std::vector<std::size_t> order;
    RunPictureChecks(
        paths, CheckSettings{.storeFile = {}, .jobs = jobs}, never,
        [&](std::size_t index, const PictureCheck& check) {
          // Being called on this thread is also what lets the callback append to order without a
          // lock.
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_NE(check.verdict, CheckVerdict::kUnreadable) << check.reason;
          EXPECT_FALSE(check.cached);
          order.push_back(index);
        },
        [](const std::string& problem) { ADD_FAILURE() << "no store, yet: " << problem; });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  }
}

// A store named in the settings: the first check fills it, the second is answered from it
// with the same figures; a file that is no store is said so, and the check runs without it.
TEST(FolderCheck, ConsultsAndFillsTheResultStoreAndSaysWhenItCannotBeUsed) {
  ScratchFolder folder;
  folder.Picture("flame.png", Flame());
  folder.Picture("dark.png", Uniform(64, 48, kBlack));
  folder.Write("notes.jpg", "no picture here");
  const std::vector<std::string> names = {"dark.png", "flame.png", "notes.jpg"};
  ScratchFolder stores;
  // The store has its own folder, apart from the pictures, and outlives the owners that use it.
  const CheckSettings withStore{.storeFile = stores.path() + "/results.db", .jobs = 0};

  std::map<std::string, PictureCheck> first;
  for (const int run : {1, 2}) {
    SCOPED_TRACE(run);
    // A new owner for each run, so what the second run remembers can only come from the store
    // file.
    Owner owner;
    owner.check.Start(folder.path(), names, withStore);
    const std::vector<CheckedPicture> results = owner.TakeUntilEnd();
    ASSERT_EQ(results.size(), names.size());
    EXPECT_EQ(owner.check.progress().storeProblem, "");
    for (const CheckedPicture& result : results) {
      SCOPED_TRACE(result.name);
      const bool picture = result.name != "notes.jpg";
      // In the first run nothing is cached; in the second the two pictures are, and "notes.jpg" is
      // analysed again and has to fail for the same reason.
      EXPECT_EQ(result.check.cached, run == 2 && picture) << "failures are never kept";
      if (run == 1) {
        first[result.name] = result.check;
        continue;
      }
      const PictureCheck& before = first[result.name];
      EXPECT_EQ(result.check.verdict, before.verdict);
      EXPECT_EQ(result.check.reason, before.reason);
      EXPECT_EQ(result.check.analysis.colorMeasure, before.analysis.colorMeasure);
      EXPECT_EQ(result.check.analysis.edgePixels, before.analysis.edgePixels);
      EXPECT_EQ(result.check.analysis.shapeEvidence.firstFailed,
                before.analysis.shapeEvidence.firstFailed);
    }
  }
  EXPECT_EQ(first["flame.png"].verdict, CheckVerdict::kFire);

  // An existing file with other contents, unlike the first store, which didn't exist before its
  // first run.
  stores.Write("other.db", "not a store at all");
  Owner owner;
  owner.check.Start(folder.path(), names,
                    CheckSettings{.storeFile = stores.path() + "/other.db", .jobs = 0});
  const std::vector<CheckedPicture> results = owner.TakeUntilEnd();
  ASSERT_EQ(results.size(), names.size());
  // The message has to name the file, so that the user can tell which store was not used.
  EXPECT_NE(owner.check.progress().storeProblem.find(stores.path() + "/other.db"),
            std::string::npos)
      << owner.check.progress().storeProblem;
  EXPECT_EQ(owner.check.progress().fire, 1u);
  for (const CheckedPicture& result : results) {
    EXPECT_FALSE(result.check.cached) << result.name;
  }
}

// The shared photos, checked as a folder, give tarquel-scan's verdicts: the analysis of each
// file alone, which tests/cli checks against the tool.
TEST(FolderCheck, GivesTheSharedPhotosTheirCombinedVerdicts) {
  const std::optional<std::filesystem::path> photos = testing::FindSharedPhotos();
  if (!photos) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  const std::vector<std::string> names = FindPictureNames(photos->string());
  // Guards against a folder that is found but nearly empty, where the loop below would pass
  // without comparing much.
  ASSERT_GE(names.size(), 11u);
  Owner owner;
  owner.check.Start(photos->string(), names, CheckSettings{});
  const std::vector<CheckedPicture> results = owner.TakeUntilEnd();
  ASSERT_EQ(results.size(), names.size());
  for (const CheckedPicture& result : results) {
    AnalysisWorkspace workspace;
    // The path is joined from the folder and the bare name, since results carry names without
    // their folder.
    const FileAnalysis alone = AnalyseFireFile(*photos / result.name, workspace);
    ASSERT_TRUE(alone.ok()) << result.name;
    // The analysis gives fire as a number and the check as a verdict; anything but 0 counts as
    // fire.
    EXPECT_EQ(result.check.verdict,
              alone.analysis.fire != 0 ? CheckVerdict::kFire : CheckVerdict::kNoFire)
        << result.name;
    EXPECT_EQ(result.check.analysis.colorMeasure, alone.analysis.colorMeasure) << result.name;
    EXPECT_EQ(result.check.analysis.edgePixels, alone.analysis.edgePixels) << result.name;
  }
}

}  // namespace
}  // namespace tarquel
