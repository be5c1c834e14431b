#include "session/PictureChecks.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "engine/CpuBudget.h"
#include "engine/Engine.h"
#include "engine/MemoryBudget.h"
#include "store/AnalysisVersion.h"
#include "store/ResultStore.h"

namespace tarquel {

namespace {

// Results that may wait for an earlier, slower picture, per job, as tarquel-scan lets them:
// they hold only a record.
constexpr std::size_t kWaitingResultsPerJob = 4;

uint64_t FileSize(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

PictureCheck CheckOf(const records::ScanRecord& record) {
  PictureCheck check;
  if (!record.analysed || !record.error.empty()) {
    check.reason = record.error;
    return check;
  }
  check.analysis = record.analysis;
  check.verdict = check.analysis.fire != 0 ? CheckVerdict::kFire : CheckVerdict::kNoFire;
  check.cached = record.cached;
  return check;
}

}  // namespace

void RunPictureChecks(const std::vector<std::string>& paths, const CheckSettings& settings,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(std::size_t, PictureCheck)>& report,
                      const std::function<void(const std::string&)>& storeProblem) {
  std::unique_ptr<store::ResultStore> results;
  if (!settings.storeFile.empty()) {
    store::StoreOptions opening;
    opening.path = settings.storeFile;
    opening.analysisVersion = store::AnalysisVersion(settings.keepOrientation);
    std::string error;
    results = store::ResultStore::Open(opening, error);
    if (!results) {
      storeProblem(error);
    }
  }

  // The budgets tarquel-scan takes by default: the CPUs the process may use (affinity mask and
  // cgroup quota) and the load when the check starts, the memory its cgroup or the machine has.
  engine::EngineSettings engineSettings;
  engineSettings.cpu.usableCpus = engine::DefaultJobCount(
      engine::AffinityCpuCount(), engine::CgroupCpuQuota(), std::numeric_limits<unsigned>::max());
  engineSettings.cpu.jobs = settings.jobs != 0 ? settings.jobs : engineSettings.cpu.usableCpus;
  engineSettings.cpu.otherRunnable = engine::OtherRunnableTasks();
  engineSettings.memoryBudgetBytes =
      engine::DefaultMemoryBudget(engine::CgroupMemoryLimit(), engine::PhysicalMemoryBytes());
  engineSettings.store = results.get();
  engineSettings.keepOrientation = settings.keepOrientation;
  engine::Engine engine(engineSettings);

  engine::RunSettings run;
  run.jobs = engineSettings.cpu.jobs;
  run.waitingPerJob = kWaitingResultsPerJob;
  run.weights.reserve(paths.size());
  for (const std::string& path : paths) {
    run.weights.push_back(FileSize(path));
  }
  // The pictures begun after the cancel: given an error in place of their path, so the engine
  // reads nothing, and not reported. Written when the picture begins, read when it is emitted:
  // the runner orders the two.
  std::vector<char> skipped(paths.size(), 0);
  engine.AnalyseInOrder(
      paths.size(), run,
      [&](std::size_t index) {
        engine::Input input;
        input.name = paths[index];
        if (cancelled.load(std::memory_order_acquire)) {
          skipped[index] = 1;
          input.error = "cancelled";
        } else {
          input.path = paths[index];
        }
        return input;
      },
      [](std::size_t) { return engine::Request(); },
      [&](std::size_t index, engine::Outcome outcome) {
        if (skipped[index] == 0) {
          report(index, CheckOf(outcome.record));
        }
        return true;
      });
  if (results && !results->Commit()) {
    storeProblem(store::LostWritesText(*results));
  }
}

}  // namespace tarquel
