#pragma once
// How many pictures tarquel-scan analyses at once when --jobs is not given: no more than the
// CPUs the process may run on (its affinity mask) and its cgroup CPU quota allow.

#include <optional>
#include <string_view>

namespace tarquel::scan {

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

}  // namespace tarquel::scan
