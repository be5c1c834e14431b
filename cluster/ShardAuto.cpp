/*
 * Works out which shard this process should run from the task variables that batch engines set.
 * Each engine's reader gives nothing when its variables are unset, an EngineShare with an error
 * when they are unusable, or else a 0-based ordinal and perhaps a count. ResolveAutoShard fills in
 * a missing count, checks every share found and requires them all to agree before it returns a
 * 1-based Shard. All variables are read through the EnvironmentLookup passed in, so the logic does
 * not depend on the real process environment.
 */
#include "cluster/ShardAuto.h"

#include <cstdlib>
#include <vector>

#include "util/Numbers.h"

namespace tarquel::cluster {

namespace {

// One engine's reading: its name, and the 0-based ordinal and count it gives, or why not.
struct EngineShare {
  const char* engine = "";
  uint64_t ordinal = 0;
  // Empty when the engine states no count; ResolveAutoShard fills it before the share is kept.
  std::optional<uint64_t> count;
  // When this is not empty, the ordinal and count must not be used.
  std::string error;
};

// Reads name as a decimal number into value; false with error set when it is not one.
bool ReadNumber(const EnvironmentLookup& environment, const char* name, uint64_t& value,
                std::string& error) {
  const std::optional<std::string> text = environment(name);
  // An unset variable fails like a malformed one and is shown as ''. value is left alone on
  // failure.
  const std::optional<uint64_t> number = text ? util::ParseUnsigned(*text) : std::nullopt;
  if (!number) {
    error = std::string(name) + " is '" + text.value_or("") + "', not a decimal number";
    return false;
  }
  value = *number;
  return true;
}

// The names among names that are set and those that are not.
void SplitSet(const EnvironmentLookup& environment, const std::vector<const char*>& names,
              std::string& set, std::string& unset) {
  for (const char* name : names) {
    std::string& list = environment(name) ? set : unset;
    list += list.empty() ? "" : ", ";
    list += name;
  }
}

// One variable set is enough to count as running under Slurm; from then on all five are required,
// since the ordinal cannot be checked without them.
std::optional<EngineShare> ReadSlurm(const EnvironmentLookup& environment) {
  static const std::vector<const char*> kNames = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
                                                  "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
                                                  "SLURM_ARRAY_TASK_STEP"};
  std::string set;
  std::string unset;
  SplitSet(environment, kNames, set, unset);
  if (set.empty()) {
    return std::nullopt;
  }
  EngineShare share;
  share.engine = "Slurm";
  if (!unset.empty()) {
    share.error = "Slurm: " + set + " set but " + unset + " not";
    return share;
  }
  uint64_t id = 0, count = 0, min = 0, max = 0, step = 0;
  // Reading stops at the first failure, so the error names the first bad variable in this order.
  if (!ReadNumber(environment, "SLURM_ARRAY_TASK_ID", id, share.error) ||
      !ReadNumber(environment, "SLURM_ARRAY_TASK_COUNT", count, share.error) ||
      !ReadNumber(environment, "SLURM_ARRAY_TASK_MIN", min, share.error) ||
      !ReadNumber(environment, "SLURM_ARRAY_TASK_MAX", max, share.error) ||
      !ReadNumber(environment, "SLURM_ARRAY_TASK_STEP", step, share.error)) {
    return share;
  }
  const auto text = [](uint64_t value) { return std::to_string(value); };
  // The first three tests guard the rest: a zero step would divide by zero, and a zero count or
  // max below min would wrap the unsigned subtractions. MIN 1, MAX 7, STEP 2, COUNT 4 passes, as 6
  // / 2 = 3 = 4 - 1 with no remainder. MIN 1, MAX 5, STEP 1, COUNT 3 is refused, because an array
  // with gaps gives no ordinal by arithmetic.
  if (step == 0 || count == 0 || max < min || (max - min) / step != count - 1 ||
      (max - min) % step != 0) {
    share.error = "Slurm: the array MIN " + text(min) + ", MAX " + text(max) + ", STEP " +
                  text(step) + " does not hold COUNT " + text(count) +
                  " evenly stepped tasks; give --shard K/N";
    return share;
  }
  // The range is tested first so that id - min cannot wrap.
  if (id < min || id > max || (id - min) % step != 0) {
    share.error = "Slurm: SLURM_ARRAY_TASK_ID " + text(id) + " is not a task of the array " +
                  text(min) + "-" + text(max) + ":" + text(step);
    return share;
  }
  // In the array 1-7:2, task 5 has ordinal (5 - 1) / 2 = 2.
  share.ordinal = (id - min) / step;
  share.count = count;
  return share;
}

// An engine with a 0-based index variable and a count variable (countName null: none).
std::optional<EngineShare> ReadIndexed(const EnvironmentLookup& environment, const char* engine,
                                       const char* indexName, const char* countName) {
  const bool hasIndex = environment(indexName).has_value();
  const bool hasCount = countName != nullptr && environment(countName).has_value();
  if (!hasIndex && !hasCount) {
    return std::nullopt;
  }
  EngineShare share;
  share.engine = engine;
  // Here hasCount must be true, so countName is not null and can go into the message.
  if (!hasIndex) {
    share.error = std::string(engine) + ": " + countName + " set but " + indexName + " not";
    return share;
  }
  if (!ReadNumber(environment, indexName, share.ordinal, share.error)) {
    return share;
  }
  // A missing count is no error at this point: the caller may know it from elsewhere.
  if (hasCount) {
    uint64_t count = 0;
    if (!ReadNumber(environment, countName, count, share.error)) {
      return share;
    }
    share.count = count;
  }
  return share;
}

// The ordinal is shown 1-based, as in --shard K/N: ordinal 2 of 4 reads "share 3/4".
std::string ShareText(const EngineShare& share) {
  return std::string(share.engine) + " share " + std::to_string(share.ordinal + 1) + "/" +
         (share.count ? std::to_string(*share.count) : "?");
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so it neither signals an engine nor
    // triggers a number error.
    if (value == nullptr || *value == '\0') {
      return std::nullopt;
    }
    return std::string(value);
  };
}

AutoShard ResolveAutoShard(const EnvironmentLookup& environment,
                           std::optional<uint64_t> shardCount) {
  // A count passed by the caller wins; TARQUEL_SHARD_COUNT is then not even read, so a malformed
  // value there does no harm.
  if (!shardCount && environment("TARQUEL_SHARD_COUNT")) {
    uint64_t count = 0;
    std::string error;
    if (!ReadNumber(environment, "TARQUEL_SHARD_COUNT", count, error)) {
      return {std::nullopt, "--shard auto: " + error};
    }
    shardCount = count;
  }
  if (shardCount && *shardCount == 0) {
    return {std::nullopt, "--shard auto: the shard count must be at least 1"};
  }

  std::vector<EngineShare> found;
  // All readers run before the loop starts, and the list order decides whose error is reported
  // first. One engine's error ends the search even if another engine has a usable share.
  for (std::optional<EngineShare> share :
       {ReadSlurm(environment),
        ReadIndexed(environment, "AWS Batch", "AWS_BATCH_JOB_ARRAY_INDEX",
                    "AWS_BATCH_JOB_ARRAY_SIZE"),
        ReadIndexed(environment, "Cloud Run", "CLOUD_RUN_TASK_INDEX", "CLOUD_RUN_TASK_COUNT"),
        ReadIndexed(environment, "Kubernetes", "JOB_COMPLETION_INDEX", nullptr)}) {
    if (!share) {
      continue;
    }
    if (!share->error.empty()) {
      return {std::nullopt, "--shard auto: " + share->error};
    }
    if (!share->count) {
      if (!shardCount) {
        return {std::nullopt, "--shard auto: " + std::string(share->engine) +
                                  " sets no shard count: give --shard-count N or "
                                  "TARQUEL_SHARD_COUNT"};
      }
      // An engine without a count takes the shared one. An engine with its own count must match
      // it, since shards split by different counts would not fit together.
      share->count = shardCount;
    } else if (shardCount && *shardCount != *share->count) {
      return {std::nullopt, "--shard auto: " + ShareText(*share) + " but the shard count is " +
                                std::to_string(*shardCount)};
    }
    // This bound matters most for indexed engines, whose index has not yet been compared with a
    // count. It also keeps the final ordinal + 1 within 1 to count.
    if (share->ordinal >= *share->count) {
      return {std::nullopt, "--shard auto: " + std::string(share->engine) + " index " +
                                std::to_string(share->ordinal) + " is not below its count " +
                                std::to_string(*share->count)};
    }
    found.push_back(*share);
  }
  if (found.empty()) {
    return {std::nullopt,
            "--shard auto: no batch engine's task index is set (looked for "
            "SLURM_ARRAY_TASK_ID, AWS_BATCH_JOB_ARRAY_INDEX, CLOUD_RUN_TASK_INDEX, "
            "JOB_COMPLETION_INDEX)"};
  }
  // Several engines may be visible at once, which is accepted only if ordinal and count are
  // identical; comparing each with the first is enough.
  for (const EngineShare& other : found) {
    if (other.ordinal != found.front().ordinal || other.count != found.front().count) {
      return {std::nullopt, "--shard auto: the engines disagree: " + ShareText(found.front()) +
                                ", " + ShareText(other)};
    }
  }
  return {Shard{found.front().ordinal + 1, *found.front().count}, ""};
}

}  // namespace tarquel::cluster
