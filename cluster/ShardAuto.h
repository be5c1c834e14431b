#pragma once
// "--shard auto": a run's share taken from the variables a batch engine sets in each task.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cluster/Sharding.h"

namespace tarquel::cluster {

// Looks a variable up: its value, or nothing when it is unset. An empty value counts as unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, read through getenv.
EnvironmentLookup ProcessEnvironment();

// Either the share or the reason there is none, naming the variables concerned.
struct AutoShard {
  std::optional<Shard> shard;
  std::string error;
};

// The share of this task from the engines' variables, each read only here:
//   Slurm        SLURM_ARRAY_TASK_ID, _COUNT, _MIN, _MAX, _STEP (all five); the share is
//                (ID - MIN) / STEP + 1 of COUNT, and MAX must be MIN + (COUNT - 1) * STEP,
//                so an array given as a list with gaps is refused;
//   AWS Batch    AWS_BATCH_JOB_ARRAY_INDEX (0-based) of AWS_BATCH_JOB_ARRAY_SIZE;
//   Cloud Run    CLOUD_RUN_TASK_INDEX (0-based) of CLOUD_RUN_TASK_COUNT;
//   Kubernetes   JOB_COMPLETION_INDEX (0-based), which has no count variable.
// shardCount (--shard-count, else TARQUEL_SHARD_COUNT) gives the count where the engine sets
// none, and must equal the engine's count where it sets one. Refused: no engine's index set;
// an index without a count or a count without an index; a value that is not a decimal number;
// an index at or beyond the count; two engines whose shares differ (two that agree are one
// share, as when a task of one engine runs another's job).
AutoShard ResolveAutoShard(const EnvironmentLookup& environment,
                           std::optional<uint64_t> shardCount);

}  // namespace tarquel::cluster
