#pragma once
// How many pictures tarquel-scan analyses at once when --jobs is not given: no more than the
// CPUs the process may run on (its affinity mask) and its cgroup CPU quota allow. And how many
// threads one picture's edge detector takes when --threads is not given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarquel::engine {

// The CPUs a cgroup v2 cpu.max line allows: "QUOTA PERIOD" (microseconds) gives QUOTA/PERIOD,
// "max PERIOD" no limit (nullopt); anything malformed, a zero period or quota, nullopt too.
std::optional<double> ParseCgroupV2CpuMax(std::string_view cpuMax);

// The CPUs a cgroup v1 pair allows: cpu.cfs_quota_us / cpu.cfs_period_us; a quota of -1
// means no limit (nullopt), as does anything malformed.
std::optional<double> ParseCgroupV1CpuQuota(std::string_view quota, std::string_view period);

// The number of CPUs in the process's affinity mask (sched_getaffinity), at least 1; the
// hardware's thread count when the mask cannot be read.
unsigned AffinityCpuCount();

// The tightest quota of the process's cgroup and its ancestors, v2 or v1, in CPUs; nullopt
// when none is set.
std::optional<double> CgroupCpuQuota();

// The default --jobs: the affinity count, lowered to the quota rounded up (a quota of 1.5
// CPUs gives 2 jobs), between 1 and maxJobs.
unsigned DefaultJobCount(unsigned affinityCpus, std::optional<double> quotaCpus, unsigned maxJobs);

// The runnable tasks of a /proc/loadavg line, its fourth field's first number ("0.52 0.58 0.59
// 3/512 4242" gives 3); nullopt when the line is malformed.
std::optional<unsigned> ParseRunnableTasks(std::string_view loadavg);

// The tasks runnable on the machine right now besides the caller: /proc/loadavg's runnable
// count less the caller's own thread; 0 when it cannot be read.
unsigned OtherRunnableTasks();

// The default thread count of one picture's edge detector: the usable CPUs that the other
// runnable tasks leave free, shared among picturesAtOnce (0 counts as 1), and of those the bands
// a picture of `pixels` pixels is worth (EdgeBandsFor, edge/Schedule.h: one per half megapixel,
// two from half a megapixel on, one below); pixels 0: not known, all of its share, which the
// analysis cuts to the picture's worth once it knows the size; at least 1. On a machine that is
// already busy the band threads would wait for the ones it deschedules, so a picture then gets
// a single thread.
unsigned DefaultEdgeThreads(unsigned usableCpus, unsigned otherRunnable, std::size_t picturesAtOnce,
                            uint64_t pixels);

}  // namespace tarquel::engine
