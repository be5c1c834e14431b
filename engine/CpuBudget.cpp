/*
 * Works out how many pictures to analyse at once and how many threads one picture's edge detector
 * gets. CgroupCpuQuota and OtherRunnableTasks read the system's files and hand the text to the
 * parsing functions, while DefaultJobCount and DefaultEdgeThreads calculate from the numbers
 * passed to them. A value that is malformed or cannot be read becomes nullopt or a fallback, not
 * an error.
 */
#include "engine/CpuBudget.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "edge/Schedule.h"
#include "engine/CgroupFiles.h"
#include "util/Numbers.h"

namespace tarquel::engine {

namespace {

// Quota 150000 with period 100000 gives 1.5. The test for zero and below also catches the -1 by
// which v1 says "no limit", and prevents a division by zero.
std::optional<double> Ratio(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

}  // namespace

std::optional<double> ParseCgroupV2CpuMax(std::string_view cpuMax) {
  cpuMax = util::Trimmed(cpuMax);
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view quota = cpuMax.substr(0, space);
  if (quota == "max") {
    return std::nullopt;
  }
  return Ratio(util::ParseSigned(quota), util::ParseSigned(cpuMax.substr(space + 1)));
}

std::optional<double> ParseCgroupV1CpuQuota(std::string_view quota, std::string_view period) {
  return Ratio(util::ParseSigned(quota), util::ParseSigned(period));
}

unsigned AffinityCpuCount() {
  // Masks sized for up to 64k CPUs: the kernel refuses a mask smaller than its own.
  for (int cpus = 1024; cpus <= 65536; cpus *= 4) {
    cpu_set_t* mask = CPU_ALLOC(cpus);
    if (mask == nullptr) {
      break;
    }
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, mask);
    const bool read = sched_getaffinity(0, size, mask) == 0;
    const int count = read ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    if (read) {
      return static_cast<unsigned>(std::max(count, 1));
    }
  }
  // hardware_concurrency may return 0 when the count is not known, hence the lower bound of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::optional<double> CgroupCpuQuota() {
  std::optional<double> tightest;
  const auto take = [&](std::optional<double> cpus) {
    // A limit set on an ancestor binds the process too, so the smallest wins: 4 and 1.5 give 1.5.
    // A nullopt, meaning no limit, changes nothing.
    if (cpus && (!tightest || *cpus < *tightest)) {
      tightest = cpus;
    }
  };
  for (const std::string& contents :
       ReadCgroupFiles("cpu", {"cpu.cfs_quota_us", "cpu.cfs_period_us"}, "cpu.max")) {
    const std::size_t lineFeed = contents.find('\n');
    const std::string_view text(contents);
    // The space is tested first because it marks the "QUOTA PERIOD" form of v2, whose contents may
    // well hold a line feed too; a v1 pair is joined by a line feed.
    if (contents.find(' ') != std::string::npos) {
      take(ParseCgroupV2CpuMax(text));
    } else if (lineFeed != std::string::npos) {
      take(ParseCgroupV1CpuQuota(text.substr(0, lineFeed), text.substr(lineFeed + 1)));
    }
  }
  return tightest;
}

unsigned DefaultJobCount(unsigned affinityCpus, std::optional<double> quotaCpus, unsigned maxJobs) {
  double jobs = static_cast<double>(std::max(affinityCpus, 1u));
  if (quotaCpus && *quotaCpus > 0) {
    jobs = std::min(jobs, std::ceil(*quotaCpus));
  }
  // The upper bound is raised to at least 1 because std::clamp requires it not to be below the
  // lower one.
  return static_cast<unsigned>(std::clamp(jobs, 1.0, static_cast<double>(std::max(maxJobs, 1u))));
}

std::optional<unsigned> ParseRunnableTasks(std::string_view loadavg) {
  // Three averages, then "RUNNABLE/TOTAL".
  std::size_t at = 0;
  // Each pass moves to the start of the next field, so after three, `at` stands on the "3" of
  // "0.52 0.58 0.59 3/512 4242".
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    at = loadavg.find_first_not_of(' ', at);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
  }
  const std::size_t slash = loadavg.find('/', at);
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int64_t> runnable = util::ParseSigned(loadavg.substr(at, slash - at));
  // The upper limit, 16777216, keeps the cast to unsigned from cutting the number.
  if (!runnable || *runnable < 0 || *runnable > (1 << 24)) {
    return std::nullopt;
  }
  return static_cast<unsigned>(*runnable);
}

unsigned OtherRunnableTasks() {
  std::ifstream file("/proc/loadavg");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<unsigned> runnable = ParseRunnableTasks(line);
  // The count includes the thread that reads it.
  return runnable && *runnable > 0 ? *runnable - 1 : 0;
}

unsigned DefaultEdgeThreads(unsigned usableCpus, unsigned otherRunnable, std::size_t picturesAtOnce,
                            uint64_t pixels) {
  // The comparison keeps the unsigned subtraction from wrapping. With 8 CPUs, 2 other tasks and 3
  // pictures, 6 are free and each picture's share is 2; with none free the share of 0 is raised to
  // 1.
  const uint64_t free = usableCpus > otherRunnable ? usableCpus - otherRunnable : 0;
  const uint64_t share = free / std::max<uint64_t>(picturesAtOnce, 1);
  const auto granted = static_cast<int32_t>(std::clamp<uint64_t>(share, 1, INT32_MAX));
  if (pixels == 0) {
    return static_cast<unsigned>(granted);
  }
  const auto known = static_cast<int64_t>(std::min<uint64_t>(pixels, INT64_MAX));
  return static_cast<unsigned>(EdgeBandsFor(granted, known));
}

}  // namespace tarquel::engine
