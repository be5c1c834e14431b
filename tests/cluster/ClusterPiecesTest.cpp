// The pieces of cluster runs: shares from batch engines' variables, names relative to a root,
// the selection hash, the summary record and the names of unfinished outputs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "cluster/RunRoot.h"
#include "cluster/ShardAuto.h"
#include "cluster/Sharding.h"
#include "export/AtomicOutput.h"
#include "records/SummaryRecord.h"
#include "tests/support/ScanTestSupport.h"
#include "util/Text.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::cluster;
using namespace tarquel::exports;
using namespace tarquel::records;
using namespace tarquel::util;
using Variables = std::map<std::string, std::string>;

// The returned lookup holds its own copy of the map, so it stays valid after a temporary map is
// gone. A name that is missing and one set to an empty text both give nullopt, which the "empty
// counts as unset" row relies on.
EnvironmentLookup Lookup(const Variables& variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end() || found->second.empty()) {
      return std::nullopt;
    }
    return found->second;
  };
}

// Values are text, not numbers, so that a row can also pass "x1". All five variables are set here;
// a row that needs only some of them spells out its own map.
Variables Slurm(const char* id, const char* count, const char* min, const char* max,
                const char* step) {
  return {{"SLURM_ARRAY_TASK_ID", id},
          {"SLURM_ARRAY_TASK_COUNT", count},
          {"SLURM_ARRAY_TASK_MIN", min},
          {"SLURM_ARRAY_TASK_MAX", max},
          {"SLURM_ARRAY_TASK_STEP", step}};
}

// Takes the first map by value, so the shared aws map stays as it is for later rows. Inserting
// keeps an entry that is already there: on a common name the first map would win, but the rows
// join engines whose names differ.
Variables With(Variables variables, const Variables& more) {
  variables.insert(more.begin(), more.end());
  return variables;
}

TEST(ResolveAutoShard, EachEngineGivesItsShareAndEveryDoubtIsRefused) {
  struct Case {
    const char* name;
    Variables variables;
    // The count given explicitly, as opposed to one found among the variables; {} means that none
    // was given.
    std::optional<uint64_t> shardCount;
    // The index counts from 1. A count of 0 is no real share, so it can mark the rows that must be
    // refused.
    uint64_t index, count;  // 0, 0: refused
    const char* errorPart;
  };
  // Both engines count tasks from 0, so index 2 of 5 is share 3/5. The two maps describe the same
  // share on purpose: joined, they must agree.
  const Variables aws = {{"AWS_BATCH_JOB_ARRAY_INDEX", "2"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "5"}};
  const Variables cloudRun = {{"CLOUD_RUN_TASK_INDEX", "2"}, {"CLOUD_RUN_TASK_COUNT", "5"}};
  // The Slurm shares follow (id - min) / step + 1: id 16 with min 10 and step 2 gives 4 of 4,
  // while id 11 falls between the tasks 10 and 12 and is refused. From 1 to 10 by step 1 there
  // would be ten tasks, so a count of 3 betrays a list with gaps.
  const Case cases[] = {
      {"slurm from one", Slurm("1", "4", "1", "4", "1"), {}, 1, 4, ""},
      {"slurm stepped", Slurm("16", "4", "10", "16", "2"), {}, 4, 4, ""},
      {"slurm from zero", Slurm("0", "3", "0", "2", "1"), {}, 1, 3, ""},
      {"slurm id off the step",
       Slurm("11", "4", "10", "16", "2"),
       {},
       0,
       0,
       "SLURM_ARRAY_TASK_ID 11 is not a task"},
      {"slurm list with gaps", Slurm("3", "3", "1", "10", "1"), {}, 0, 0, "evenly stepped"},
      {"slurm half set",
       {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "2"}},
       {},
       0,
       0,
       "SLURM_ARRAY_TASK_MIN, SLURM_ARRAY_TASK_MAX, SLURM_ARRAY_TASK_STEP not"},
      {"slurm not a number",
       Slurm("x1", "4", "1", "4", "1"),
       {},
       0,
       0,
       "SLURM_ARRAY_TASK_ID is 'x1', not a decimal number"},
      {"aws", aws, {}, 3, 5, ""},
      {"aws index at count",
       {{"AWS_BATCH_JOB_ARRAY_INDEX", "5"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "5"}},
       {},
       0,
       0,
       "index 5 is not below its count 5"},
      {"aws size without index",
       {{"AWS_BATCH_JOB_ARRAY_SIZE", "5"}},
       {},
       0,
       0,
       "AWS_BATCH_JOB_ARRAY_SIZE set but AWS_BATCH_JOB_ARRAY_INDEX not"},
      {"aws index without size",
       {{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}},
       {},
       0,
       0,
       "AWS Batch sets no shard count"},
      {"aws index, count given", {{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}}, 4, 2, 4, ""},
      {"cloud run", cloudRun, {}, 3, 5, ""},
      {"cloud run count disagrees", cloudRun, 4, 0, 0, "but the shard count is 4"},
      {"kubernetes option", {{"JOB_COMPLETION_INDEX", "0"}}, 2, 1, 2, ""},
      {"kubernetes variable",
       {{"JOB_COMPLETION_INDEX", "1"}, {"TARQUEL_SHARD_COUNT", "2"}},
       {},
       2,
       2,
       ""},
      {"kubernetes option wins",
       {{"JOB_COMPLETION_INDEX", "1"}, {"TARQUEL_SHARD_COUNT", "9"}},
       2,
       2,
       2,
       ""},
      {"kubernetes without count",
       {{"JOB_COMPLETION_INDEX", "1"}},
       {},
       0,
       0,
       "give --shard-count N or TARQUEL_SHARD_COUNT"},
      {"kubernetes index at count", {{"JOB_COMPLETION_INDEX", "2"}}, 2, 0, 0, "not below"},
      {"count zero",
       {{"JOB_COMPLETION_INDEX", "0"}, {"TARQUEL_SHARD_COUNT", "0"}},
       {},
       0,
       0,
       "at least 1"},
      {"count not a number",
       {{"JOB_COMPLETION_INDEX", "0"}, {"TARQUEL_SHARD_COUNT", "-2"}},
       {},
       0,
       0,
       "TARQUEL_SHARD_COUNT is '-2'"},
      {"engines agree", With(aws, cloudRun), {}, 3, 5, ""},
      {"engines disagree",
       With(aws, Slurm("1", "5", "1", "5", "1")),
       {},
       0,
       0,
       "the engines disagree: Slurm share 1/5, AWS Batch share 3/5"},
      {"nothing set", {}, {}, 0, 0, "no batch engine's task index is set"},
      {"empty counts as unset", {{"JOB_COMPLETION_INDEX", ""}}, 2, 0, 0, "no batch engine's"},
      {"count alone", {{"TARQUEL_SHARD_COUNT", "3"}}, {}, 0, 0, "no batch engine's"},
  };
  for (const Case& c : cases) {
    const AutoShard got = ResolveAutoShard(Lookup(c.variables), c.shardCount);
    if (c.count == 0) {
      // The streamed text is evaluated only when the check fails, that is when a share is there,
      // so dereferencing it is sound.
      EXPECT_FALSE(got.shard) << c.name << ": " << got.shard->index << "/" << got.shard->count;
      EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << c.name << ": " << got.error;
      // Every refusal must carry this prefix, whichever engine or count caused it.
      EXPECT_TRUE(got.error.starts_with("--shard auto: ")) << c.name << ": " << got.error;
    } else {
      // An assertion, because the next two lines dereference the share; a failure here also ends
      // the rows that follow.
      ASSERT_TRUE(got.shard) << c.name << ": " << got.error;
      EXPECT_EQ(got.shard->index, c.index) << c.name;
      EXPECT_EQ(got.shard->count, c.count) << c.name;
    }
  }
}

TEST(RelativeToRoot, NamesInsideTheRootLexicallyAndRefusesTheRest) {
  const ScratchFolder scratch;
  const std::string archive = scratch / "archive";
  fs::create_directories(archive + "/a/b");
  fs::create_directories(scratch / "elsewhere");
  // Two links with different roles: this one leads to the root itself, the next leaves the root
  // from inside it.
  fs::create_symlink(archive, scratch / "linked");
  fs::create_symlink(scratch / "elsewhere", archive + "/out");

  std::string error;
  const std::optional<RunRoot> viaLink = OpenRunRoot(scratch / "linked/", error);
  ASSERT_TRUE(viaLink) << error;
  // The root keeps two spellings: the one given, without its trailing slash, and the real path
  // behind the link. Inputs under either one are accepted below.
  EXPECT_EQ(viaLink->given, scratch / "linked");
  EXPECT_EQ(viaLink->resolved, fs::canonical(archive).string());

  struct Case {
    std::string path;
    std::optional<std::string> relative;
  };
  // None of these pictures exists on disk, so a name must come from the path's text alone. For
  // example, linked/a/../../archive/x.png folds to archive/x.png, which lies under the resolved
  // root and becomes x.png.
  const Case cases[] = {
      {scratch / "linked/a/b/c.jpg", "a/b/c.jpg"},
      {scratch / "linked//a/./b/../b/c.jpg", "a/b/c.jpg"},
      {archive + "/a/c.jpg", "a/c.jpg"},                    // the real path of a linked root
      {scratch / "linked/a/../../archive/x.png", "x.png"},  // folded lexically first
      {archive + "/out/x.png", "out/x.png"},                // a link inside keeps its own name
      {scratch / "linked", std::nullopt},                   // the root itself is no picture
      {scratch / "elsewhere/x.png", std::nullopt},
      {scratch / "linked/../x.png", std::nullopt},
      {scratch / "archived/x.png", std::nullopt},  // a longer name is no subfolder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeToRoot(*viaLink, c.path), c.relative) << c.path;
  }

  EXPECT_FALSE(OpenRunRoot(scratch / "missing", error));
  // The slash operator binds tighter than plus, so the path is joined first and then put between
  // the quotes.
  EXPECT_EQ(error, "cannot use root '" + scratch / "missing" + "': No such file or directory");
  // A path that exists but is a plain file has to be refused too, with its own reason instead of
  // the system's error text.
  WriteBytes(scratch / "file", "");
  EXPECT_FALSE(OpenRunRoot(scratch / "file", error));
  EXPECT_EQ(error, "cannot use root '" + scratch / "file" + "': not a folder");
}

TEST(RelativeToRoot, RelativeInputsAreTakenFromTheWorkingFolder) {
  const ScratchFolder scratch;
  fs::create_directories(scratch / "archive/a");
  // The working folder belongs to the whole process, so it is remembered here and put back for the
  // tests that run later.
  const fs::path previous = fs::current_path();
  fs::current_path(scratch.path());
  std::string error;
  const std::optional<RunRoot> root = OpenRunRoot("archive", error);
  // Both names are worked out while the scratch folder is current, since relative inputs depend on
  // it; the results are only kept here and checked after the folder is restored.
  const std::optional<std::string> inside = RelativeToRoot(*root, "./archive/a/x.jpg");
  const std::optional<std::string> outside = RelativeToRoot(*root, "x.jpg");
  fs::current_path(previous);
  EXPECT_EQ(inside, "a/x.jpg");
  EXPECT_EQ(outside, std::nullopt);
}

TEST(Sharding, HashIsFnv1a64AndSharesNeedOneToN) {
  // Known results pin the hash: a change to its constants, or to the order of xor and multiply,
  // would alter which share a name falls into.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);

  struct Case {
    const char* text;
    bool valid;
    // Read only for valid rows; refused rows carry zeros as filler.
    uint64_t index, count;
  };
  // A share needs 1 <= index <= count, in plain digits with nothing around them, so a sign, a
  // trailing space or a second slash is refused. The twenty nines exceed the largest uint64_t,
  // about 1.8e19, and must be refused rather than wrap round.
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

}  // namespace
}  // namespace tarquel::scan
