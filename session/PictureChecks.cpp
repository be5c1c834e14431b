#include "session/PictureChecks.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <numeric>
#include <thread>
#include <utility>

#include "analysis/StreamedAnalysis.h"
#include "imaging/Workspace.h"

namespace tarquel {

namespace {

// A check holds about 8 bytes per pixel of each picture under way (AnalyseFireFile's planes,
// the file and the decoder): four at once bound what a folder of the largest pictures the
// decoder takes can cost.
constexpr unsigned kMostCheckJobs = 4;
// The edge detector's threads for each picture under way, as tarquel-scan gives a picture
// when the machine is free: the second follows the decoder.
constexpr int32_t kEdgeThreadsPerPicture = 2;

unsigned UsableCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return static_cast<unsigned>(std::max(cpus, 1));
}

AnalysisWorkspace& CheckThreadWorkspace() {
  thread_local AnalysisWorkspace workspace;
  return workspace;
}

int64_t FileSize(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

}  // namespace

unsigned DefaultCheckJobs(std::size_t count) {
  const std::size_t jobs = std::min<std::size_t>({UsableCpus(), kMostCheckJobs, count});
  return static_cast<unsigned>(std::max<std::size_t>(jobs, 1));
}

PictureCheck CheckPictureFile(const std::string& path) {
  PictureCheck check;
  try {
    AnalysisWorkspace& workspace = CheckThreadWorkspace();
    workspace.edge.threads = kEdgeThreadsPerPicture;
    FileAnalysis analysed = AnalyseFireFile(std::filesystem::path(path), workspace);
    if (!analysed.ok()) {
      check.reason = std::move(analysed.error);
      return check;
    }
    check.analysis = analysed.analysis;
    check.verdict = check.analysis.fire != 0 ? CheckVerdict::kFire : CheckVerdict::kNoFire;
  } catch (const std::bad_alloc&) {
    check.reason = "out of memory";
  } catch (const std::exception& error) {
    check.reason = error.what();
  }
  return check;
}

void RunPictureChecks(const std::vector<std::string>& paths, const CheckSettings& settings,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(std::size_t, PictureCheck)>& report) {
  // Largest first, so that the longest picture does not start last and leave the others idle.
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<int64_t> sizes(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    sizes[i] = FileSize(paths[i]);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (;;) {
      if (cancelled.load(std::memory_order_acquire)) {
        return;
      }
      const std::size_t at = next.fetch_add(1, std::memory_order_relaxed);
      if (at >= order.size()) {
        return;
      }
      const std::size_t index = order[at];
      report(index, CheckPictureFile(paths[index]));
    }
  };
  const unsigned jobs =
      settings.jobs != 0 ? static_cast<unsigned>(std::min<std::size_t>(settings.jobs, paths.size()))
                         : DefaultCheckJobs(paths.size());
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < jobs; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no more threads: the ones there are, this one included, do the rest
    }
  }
  work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

}  // namespace tarquel
