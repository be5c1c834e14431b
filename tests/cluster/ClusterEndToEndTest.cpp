// Cluster runs end to end: the real binary as each batch engine starts it, several tasks at
// once, their outputs merged, and the ways a merge must refuse.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <regex>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "analysis/FireAnalysis.h"
#include "cluster/Sharding.h"
#include "platform/Picture.h"
#include "records/OutputFormats.h"
#include "tests/support/ScanTestSupport.h"
#include "util/Text.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::cluster;
using namespace tarquel::util;
using nlohmann::json;
using Environment = std::vector<std::string>;  // NAME=value, the whole environment

// Starts tarquel-scan with args and exactly environment, standard output to outPath (or
// /dev/null when empty) and standard error to errPath.
pid_t StartTool(const std::vector<std::string>& args, const Environment& environment,
                const std::string& outPath, const std::string& errPath) {
  // argv will point into these strings, so the program's path is inserted before a pointer is
  // taken; a later insert could move them and leave the pointers dangling.
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), TARQUEL_SCAN_PATH);
  std::vector<char*> argv;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // envp points into this copy in the same way. The child gets these variables and no others, so a
  // batch engine's variables around the test run itself cannot leak into it.
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  // The vectors were built before the fork, leaving the child with little more than system calls.
  // It leaves through _exit when execve fails, so the test process's exit handlers and buffered
  // output are not run a second time.
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out =
        ::open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Returns while the tool is still running, which lets callers start several at once. The caller
  // must pass the pid to WaitTool, or the child stays a zombie.
  return child;
}

// A death by signal is folded into the exit status as a shell does it: SIGKILL, signal 9, gives
// 137. Checks that the status is at most 1 therefore catch crashes as well.
int WaitTool(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The record lines of a JSON Lines output, without a summary, sorted by "file" in byte order:
// what a merge of the same run must hold.
std::vector<std::string> RecordsByFile(const std::string& out) {
  // Pairs sort by file name first and by the whole line second. std::string compares as unsigned
  // bytes, so "a-b/first.png" comes before "a/picture0.png", because '-' is 0x2D and '/' is 0x2F.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& line : SplitLines(out)) {
    const json object = json::parse(line);
    if (!object.contains("summary")) {
      // A record without "file" throws here and fails the test, so it cannot slip out of the
      // comparison.
      keyed.emplace_back(object.at("file").get<std::string>(), line);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> lines;
  for (const auto& [file, line] : keyed) {
    lines.push_back(line);
  }
  return lines;
}

json SummaryOf(const std::string& out) {
  // Empty output, or a last line without a summary, gives a null value. Callers then read fields
  // with at(), which throws on null, so a missing summary fails the test.
  const std::vector<std::string> lines = SplitLines(out);
  return lines.empty() ? json() : json::parse(lines.back()).value("summary", json());
}

// Every file below folder, by relative name, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Names relative to the folder are the keys, so two output folders at different places
      // compare equal when their contents are the same.
      files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path().string());
    }
  }
  return files;
}

// An archive of 21 pictures in three folders and one whose name sorts before "a/" in byte
// order though its folder is listed after "a": a flame, a blue flame, a ramp, a broken one.
class Archive : public ::testing::Test {
 protected:
  // Picture i goes to folder i % 3 under the number i / 3, so i = 4 becomes b/picture1.png. The
  // painter also follows i % 3: folder a holds fire flames, b blue flames and c ramps. With the
  // three files below, that makes 21.
  void SetUp() override {
    const std::vector<Painter> painters = {Flame(kFire), Flame(kBlue), Ramp()};
    for (int i = 0; i < 18; ++i) {
      const std::string path =
          root + "/" + static_cast<char>('a' + i % 3) + "/picture" + std::to_string(i / 3) + ".png";
      WritePng(path, painters[static_cast<std::size_t>(i) % painters.size()]);
    }
    WritePng(root + "/a-b/first.png", Flame(kFire));
    WriteJpeg(root + "/top.jpg", Ramp());
    // A valid PNG signature with no chunks behind it: the name and first bytes pass for a picture,
    // but decoding fails. It is the archive's one error, the reason a whole run exits with 1.
    WriteBytes(root + "/b/broken.png", "\x89PNG\r\n\x1a\n and then nothing");
  }

  // The whole archive in one process: the reference every merge is held to.
  std::vector<std::string> SingleRun() const {
    // No --shard and no --summary, so the output has no summary line and its 21 lines are the 21
    // records.
    const ToolRun run = RunTool({"--json", "-q", "-r", "--root", root, root});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(SplitLines(run.out).size(), 21u) << run.out;
    return RecordsByFile(run.out);
  }

  ToolRun Merge(std::vector<std::string> args) const {
    args.insert(args.begin(), "merge");
    return RunTool(args);
  }

  // The shard outputs lie beside the archive, not in it, so a later scan of root does not meet
  // them as inputs.
  std::string Shard(int k) const { return scratch / ("shard" + std::to_string(k) + ".jsonl"); }

  // Must be declared before root, whose initialiser uses it: members are initialised in the order
  // of their declaration.
  ScratchFolder scratch;
  const std::string root = scratch / "archive";
};

// One batch engine's way of telling a task its share: the variables it sets for task k of n, and
// the options that make the tool read them.
struct Engine {
  const char* name;
  std::function<Environment(int k, int n)> environment;  // k from 1
  std::vector<std::string> shardArgs;
};

const Engine kEngines[] = {
    {"Kubernetes Indexed Job",
     [](int k, int n) {
       // The engine counts from 0 and shares count from 1, so task 1 gets index 0. The number of
       // tasks comes from the tool's own variable here, and in the next entry from --shard-count.
       return Environment{"JOB_COMPLETION_INDEX=" + std::to_string(k - 1),
                          "TARQUEL_SHARD_COUNT=" + std::to_string(n)};
     },
     {"--shard", "auto"}},
    {"Kubernetes with --shard-count",
     [](int k, int) { return Environment{"JOB_COMPLETION_INDEX=" + std::to_string(k - 1)}; },
     {"--shard", "auto", "--shard-count", "4"}},
    {"Slurm array 10-16:2",
     [](int k, int n) {
       // The four tasks get the ids 10, 12, 14 and 16, neither starting at 0 nor consecutive. The
       // share has to be worked out from the minimum and the step: id 14 is (14 - 10) / 2 + 1 =
       // share 3.
       return Environment{"SLURM_ARRAY_TASK_ID=" + std::to_string(10 + 2 * (k - 1)),
                          "SLURM_ARRAY_TASK_COUNT=" + std::to_string(n),
                          "SLURM_ARRAY_TASK_MIN=10",
                          "SLURM_ARRAY_TASK_MAX=" + std::to_string(10 + 2 * (n - 1)),
                          "SLURM_ARRAY_TASK_STEP=2",
                          "SLURM_ARRAY_JOB_ID=77"};
     },
     {"--shard", "auto"}},
    {"AWS Batch array",
     [](int k, int n) {
       return Environment{"AWS_BATCH_JOB_ARRAY_INDEX=" + std::to_string(k - 1),
                          "AWS_BATCH_JOB_ARRAY_SIZE=" + std::to_string(n)};
     },
     {"--shard", "auto"}},
    {"Cloud Run job",
     [](int k, int n) {
       return Environment{"CLOUD_RUN_TASK_INDEX=" + std::to_string(k - 1),
                          "CLOUD_RUN_TASK_COUNT=" + std::to_string(n), "CLOUD_RUN_TASK_ATTEMPT=0"};
     },
     {"--shard", "auto"}},
};

TEST_F(Archive, EachEnginesTasksRunAtOnceAndMergeIntoTheSingleRun) {
  const std::vector<std::string> single = SingleRun();
  constexpr int kTasks = 4;
  for (const Engine& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    std::vector<pid_t> tasks;
    std::vector<std::string> outputs;
    // This loop starts the four tasks without waiting for one, so they overlap as they would on a
    // cluster; the waiting is left to the loop after it.
    for (int k = 1; k <= kTasks; ++k) {
      std::vector<std::string> args = {"--json", "-q", "-r", "--jobs",   "2",
                                       "--root", root, root, "--output", Shard(k)};
      args.insert(args.end(), engine.shardArgs.begin(), engine.shardArgs.end());
      tasks.push_back(StartTool(args, engine.environment(k, kTasks), "",
                                scratch / ("err" + std::to_string(k))));
      outputs.push_back(Shard(k));
    }
    std::set<std::string> selections;
    for (int k = 1; k <= kTasks; ++k) {
      // Exit status 1: the broken picture is in one of the shares.
      EXPECT_LE(WaitTool(tasks[static_cast<std::size_t>(k - 1)]), 1)
          << ReadBytes(scratch / ("err" + std::to_string(k)));
      // The arguments held no --summary: --shard auto adds the record by itself. Checking its
      // "shard" against k shows that the engine's numbering was mapped to the right share.
      const json summary = SummaryOf(ReadBytes(Shard(k)));
      EXPECT_EQ(summary.at("shard"), k);
      EXPECT_EQ(summary.at("of"), kTasks);
      selections.insert(summary.at("selection").get<std::string>());
    }
    // Tasks that list the same inputs must state the same selection value; the merge uses it to
    // tell shares of one run from shares of another.
    EXPECT_EQ(selections.size(), 1u);

    std::reverse(outputs.begin(), outputs.end());  // the order given does not matter
    const ToolRun merged = Merge(outputs);
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::vector<std::string> lines = SplitLines(merged.out);
    // The 21 records plus the merge's own summary line.
    ASSERT_EQ(lines.size(), single.size() + 1);
    // The merged lines are compared as they stand, without sorting, so this also proves that the
    // merge puts them in byte order of "file".
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), single);
    const json summary = SummaryOf(merged.out);
    // A merge describes itself as share 1 of 1, with the shares' counts added up (20 analysed and
    // 1 error make 21 inputs) and the selection value carried over unchanged.
    EXPECT_EQ(summary, json::parse(R"({"shard":1,"of":1,"inputs":21,"analysed":20,"errors":1,
                                      "analysis_version":"2","selection":")" +
                                   *selections.begin() + "\",\"selection_inputs\":21}"));
    // The next engine uses the same file names. Without the removal, a task that wrote nothing
    // would leave the previous engine's output to pass in its place.
    for (const std::string& output : outputs) {
      fs::remove(output);
    }
  }
}

TEST_F(Archive, ShardsByHandAsGnuParallelRunsThemMergeInCsvToo) {
  std::vector<std::string> csvShards;
  for (int k = 1; k <= 3; ++k) {
    const std::string output = scratch / ("shard" + std::to_string(k) + ".csv");
    // A share given as K/N adds no summary by itself, unlike auto, so --summary is needed for the
    // merge to accept the files. For CSV it goes to a separate file beside the output, which keeps
    // the rows plain CSV.
    const ToolRun run = RunTool({"--csv", "-q", "-r", "--root", root, root, "--shard",
                                 std::to_string(k) + "/3", "--summary", "--output", output});
    EXPECT_LE(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(json::parse(ReadBytes(output + ".summary.json")).at("summary").at("shard"), k);
    csvShards.push_back(output);
  }
  std::vector<std::string> args = {"--csv", "--output", scratch / "all.csv"};
  args.insert(args.end(), csvShards.begin(), csvShards.end());
  const ToolRun merged = Merge(args);
  ASSERT_EQ(merged.status, 0) << merged.err;

  const ToolRun single = RunTool({"--csv", "-q", "-r", "--root", root, root});
  std::vector<std::string> expected = SplitLines(single.out);
  // The header stays first, so sorting starts at the second line. Rows begin with the file name,
  // so sorting whole rows gives the order the merge must produce.
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(SplitLines(ReadBytes(scratch / "all.csv")), expected);
  EXPECT_EQ(json::parse(ReadBytes(scratch / "all.csv.summary.json")).at("summary").at("inputs"),
            21);

  // The merge recognises a shard's format by itself, as the calls without a format option show. An
  // option that contradicts the shard is an error of the merge (status 1) and names the first such
  // file.
  const ToolRun wrongFormat = Merge({"--json", csvShards[0], csvShards[1], csvShards[2]});
  EXPECT_EQ(wrongFormat.status, 1);
  EXPECT_EQ(wrongFormat.err,
            "tarquel-scan merge: " + csvShards[0] + ": CSV, but --json was asked for\n");
}

TEST_F(Archive, SpilledSortedRunsMergeExactlyAsInMemory) {
  std::vector<std::string> shards;
  for (int k = 1; k <= 3; ++k) {
    RunTool({"--json", "-q", "-r", "--root", root, root, "--shard", std::to_string(k) + "/3",
             "--summary", "--output", Shard(k)});
    shards.push_back(Shard(k));
  }
  // The small buffer is the one difference between the two merges, which read the same shards in
  // the same order; a difference in their output could come from nothing else.
  std::vector<std::string> spilled = {"--buffer-size", "700"};
  spilled.insert(spilled.end(), shards.begin(), shards.end());
  const ToolRun inMemory = Merge(shards);
  const ToolRun small = Merge(spilled);
  ASSERT_EQ(inMemory.status, 0) << inMemory.err;
  ASSERT_EQ(small.status, 0) << small.err;
  // Compared byte for byte, with order and summary included. The next check goes through
  // RecordsByFile, which sorts and drops the summary, so it proves the contents but not the order.
  EXPECT_EQ(small.out, inMemory.out);
  EXPECT_EQ(RecordsByFile(small.out), SingleRun());
}

// The ways one run's shard outputs can fail to be one whole run. The fixture makes the three
// good shards; each case spoils copies of them.
class MergeRefusal : public Archive {
 protected:
  void SetUp() override {
    // The archive has to exist before it can be scanned. gtest builds a new fixture for each test,
    // so a test may spoil these shards without harming the next one.
    Archive::SetUp();
    for (int k = 1; k <= 3; ++k) {
      const ToolRun run = RunTool({"--json", "-q", "-r", "--root", root, root, "--shard",
                                   std::to_string(k) + "/3", "--summary", "--output", Shard(k)});
      // Status 1 is accepted because one share holds the broken picture; a higher status would
      // mean the shards are not good ones to start from.
      ASSERT_LE(run.status, 1) << run.err;
    }
  }
};

// Changes the first match and returns the text unchanged when there is none. A case built on a
// missing match would then merge normally and fail its status check, so it cannot pass by
// accident.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The shard's lines, the summary last, with record added and counted in the summary.
std::string WithRecordAdded(const std::string& shard, const std::string& record) {
  // The shard must end with its summary line, since the last line is parsed as one.
  std::vector<std::string> lines = SplitLines(shard);
  json summary = json::parse(lines.back());
  // The counts are raised with the record. Otherwise the mismatch between records and summary
  // would be reported first, and the check for a file in two shards would not be reached.
  summary["summary"]["inputs"] = summary["summary"]["inputs"].get<int>() + 1;
  const json added = json::parse(record);
  // A record holding "width" counts as analysed and one holding "error" as an error, the same
  // split the tool's summary makes.
  for (const auto& [key, counted] :
       {std::pair{"width", "analysed"}, std::pair{"error", "errors"}}) {
    if (added.contains(key)) {
      summary["summary"][counted] = summary["summary"][counted].get<int>() + 1;
    }
  }
  // The new record takes the summary's old place and the summary goes back on behind it, because a
  // line after the summary is itself a reason to refuse.
  lines.back() = record;
  lines.push_back(summary.dump());
  std::string joined;
  for (const std::string& line : lines) {
    joined += line + "\n";
  }
  return joined;
}

TEST_F(MergeRefusal, EveryFlawIsRefusedNamingTheFileAndNothingIsWritten) {
  const std::string second = Shard(2);
  const std::string good = ReadBytes(second);
  const std::vector<std::string> lines = SplitLines(good);
  // Cases below alter lines[0] and lines[1] as records, so the shard needs at least two of them
  // before its summary.
  ASSERT_GE(lines.size(), 3u);
  const std::string firstRecordOfShard1 = SplitLines(ReadBytes(Shard(1))).front();
  const std::string otherSelection = scratch / "other-selection.jsonl";
  RunTool({"--json", "-q", "--root", root, root, "--shard", "2/3", "--summary", "--output",
           otherSelection});  // without -r: another selection of inputs
  // The same share from a second run, valid in itself, so that the repeated share number is the
  // only reason to refuse it.
  const std::string rerun = scratch / "shard2-again.jsonl";
  RunTool({"--json", "-q", "-r", "--root", root, root, "--shard", "2/3", "--summary", "--output",
           rerun});

  struct Case {
    const char* name;
    std::string spoiled;  // what Shard(2) holds for the case; empty: left as it is
    std::vector<std::string> files;
    std::string message;
  };
  // Ten bytes fewer removes the final newline and the end of the summary's JSON, as an interrupted
  // copy would.
  const std::string cutShort = good.substr(0, good.size() - 10);
  const std::vector<Case> cases = {
      {"shard missing", "", {Shard(1), Shard(3)}, "shard 2 of 3 is missing (2 given)"},
      {"shard run twice",
       "",
       {Shard(1), second, rerun, Shard(3)},
       rerun + ": shard 2 of 3 again, already read from " + second + " (a shard run twice?)"},
      {"same file given twice",
       "",
       {Shard(1), second, Shard(3), Shard(1)},
       Shard(1) + ": shard 1 of 3 again, already read from " + Shard(1) + " (a shard run twice?)"},
      {"another selection",
       "",
       {Shard(1), otherSelection, Shard(3)},
       otherSelection + ": a share of another selection of inputs"},
      {"another analysis version",
       ReplaceOnce(good, "\"analysis_version\":\"2\"", "\"analysis_version\":\"0\""),
       {Shard(1), second, Shard(3)},
       second + ": made by analysis version 0, but " + Shard(1) + " by 2"},
      {"malformed line",
       ReplaceOnce(good, lines[1], "{\"file\": cut"),
       {Shard(1), second, Shard(3)},
       second + ":2: malformed record (not a JSON object with a \"file\")"},
      {"record in an array",
       ReplaceOnce(good, lines[1], "[" + lines[1] + "]"),
       {Shard(1), second, Shard(3)},
       second + ":2: malformed record"},
      {"file that is no text",
       ReplaceOnce(good, lines[1], "{\"file\":7}"),
       {Shard(1), second, Shard(3)},
       second + ":2: malformed record"},
      {"file only deeper down",
       ReplaceOnce(good, lines[1], "{\"x\":" + lines[1] + "}"),
       {Shard(1), second, Shard(3)},
       second + ":2: malformed record"},
      {"last line cut short",
       cutShort,
       {Shard(1), second, Shard(3)},
       second + ":" + std::to_string(lines.size()) + ": unfinished: the last line is cut short"},
      {"no summary",
       ReplaceOnce(good, lines.back() + "\n", ""),
       {Shard(1), second, Shard(3)},
       second + ": unfinished: no summary record at its end"},
      {"a record lost",
       ReplaceOnce(good, lines[0] + "\n", ""),
       {Shard(1), second, Shard(3)},
       second + ": holds " + std::to_string(lines.size() - 2) + " records but its summary says " +
           std::to_string(lines.size() - 1)},
      {"a line after the summary",
       good + lines[0] + "\n",
       {Shard(1), second, Shard(3)},
       second + ":" + std::to_string(lines.size() + 1) + ": a line after the summary record"},
      {"a file in two shards",
       WithRecordAdded(good, firstRecordOfShard1),
       {Shard(1), second, Shard(3)},
       "appears twice, in " + Shard(1) + " and in " + second},
      {"empty", "\n", {Shard(1), second, Shard(3)}, second + ":1: malformed"},
      {"unreadable",
       "",
       {Shard(1), scratch / "nothing.jsonl", Shard(3)},
       scratch / "nothing.jsonl: cannot open: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, good or spoiled, so one case's flaw does not reach the next.
    WriteBytes(second, c.spoiled.empty() ? good : c.spoiled);
    std::vector<std::string> args = {"--output", scratch / "merged.jsonl"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ToolRun run = Merge(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("tarquel-scan merge: ")) << run.err;
    // The output name must not appear even when the flaw sits in the last shard, after others were
    // read in full.
    EXPECT_FALSE(fs::exists(scratch / "merged.jsonl"));
    // Standard output cannot be taken back as a temporary file can, so an empty one here shows
    // that the shards are checked through before the first record is printed.
    const ToolRun toStandardOutput = Merge(c.files);
    EXPECT_EQ(toStandardOutput.status, 1);
    EXPECT_EQ(toStandardOutput.out, "");
  }
  // No temporary file of the refused merges is left behind.
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".merged")) << entry.path();
  }
}

// A shard's lines, its summary last as an object to change.
struct ShardLines {
  std::vector<std::string> records;
  json summary;

  // Expects at least one line, the last of them the summary. That line is taken out of records, so
  // Take and Put cannot touch it.
  explicit ShardLines(const std::string& text) {
    records = SplitLines(text);
    summary = json::parse(records.back());
    records.pop_back();
  }
  // The record counted in or out of the summary's figures, by what it holds.
  void Count(const std::string& record, int by) {
    // Keeps the summary in step with the records: by is +1 for a record added and -1 for one
    // removed. A forged shard then agrees with itself, and the merge has to find the forgery by
    // other means.
    json& fields = summary["summary"];
    const json parsed = json::parse(record);
    fields["inputs"] = fields["inputs"].get<int>() + by;
    if (parsed.contains("width")) {
      fields["analysed"] = fields["analysed"].get<int>() + by;
    }
    if (parsed.contains("error")) {
      fields["errors"] = fields["errors"].get<int>() + by;
    }
  }
  // Removes the first record containing marker, lowers the counts and returns the record. Without
  // a match it returns "", which json::parse rejects, so a forgery that goes on to parse or Put
  // the result throws.
  std::string Take(const std::string& marker) {
    for (auto line = records.begin(); line != records.end(); ++line) {
      if (line->find(marker) != std::string::npos) {
        // Copied before the erase, which destroys the string that line refers to.
        const std::string taken = *line;
        records.erase(line);
        Count(taken, -1);
        return taken;
      }
    }
    return "";
  }
  void Put(const std::string& record) {
    records.push_back(record);
    Count(record, +1);
  }
  std::string Text() const {
    std::string text;
    for (const std::string& record : records) {
      text += record + "\n";
    }
    return text + summary.dump() + "\n";
  }
};

// A name of the archive's form that the sharding rule puts in share k of n.
std::string NameInShard(int k, int n) {
  // Tries numbered names until the sharding rule accepts one. k must lie between 1 and n, or there
  // is no name to find and the loop has no end.
  for (int i = 0;; ++i) {
    const std::string name = "ghost/picture" + std::to_string(i) + ".png";
    if (IsInShard(name, Shard{static_cast<uint64_t>(k), static_cast<uint64_t>(n)})) {
      return name;
    }
  }
}

// The peak resident size of tarquel-scan run with args, in bytes, and its standard error.
std::pair<long, std::string> PeakOfRun(const std::vector<std::string>& args,
                                       const std::string& errPath) {
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), TARQUEL_SCAN_PATH);
  std::vector<char*> argv;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  // An alarm survives execv, so a merge that hangs is ended by SIGALRM after 60 seconds.
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::alarm(60);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 reports the usage of this one child; getrusage for children would give the largest of
  // those waited for so far, earlier tool runs included.
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // Linux gives ru_maxrss in KiB, hence the factor. The exit status is not passed on, so the
  // caller judges the run by its error text and its peak.
  return {usage.ru_maxrss * 1024L, ReadBytes(errPath)};
}

TEST_F(MergeRefusal, ForgedShardsAreRefusedByWhatRecordsAndSummariesMustAgreeOn) {
  const std::string good1 = ReadBytes(Shard(1));
  const std::string good2 = ReadBytes(Shard(2));
  const std::string good3 = ReadBytes(Shard(3));
  struct Case {
    const char* name;
    // Changes any of the three shards in place; they are written back as files afterwards.
    std::function<void(ShardLines& one, ShardLines& two, ShardLines& three)> forge;
    std::string message;
  };
  // Most forgeries go through Take and Put, so their shards' counts still add up, and each message
  // names the deeper rule that was broken. Removing one record, for instance, leaves 20 inputs in
  // shards whose summaries still state a selection of 21.
  const std::vector<Case> cases = {
      {"a fire record removed and its shard's counts lowered",
       [](ShardLines&, ShardLines&, ShardLines& three) { three.Take("\"fire\":true"); },
       "the shards' inputs add up to 20, but their selection has 21"},
      {"a verdict flipped",
       [](ShardLines&, ShardLines&, ShardLines& three) {
         // The counts end up as they were, one down and one up. The colour and shape evidence in
         // the record still yields true, which contradicts the altered verdict.
         three.Put(ReplaceOnce(three.Take("\"fire\":true"), "\"fire\":true", "\"fire\":false"));
       },
       "its verdict \"fire\" is false, but its evidence gives true"},
      {"a verdict flipped with its colour measure",
       [](ShardLines&, ShardLines&, ShardLines& three) {
         // Measure, colour and verdict are changed to agree with one another, but the margin stays
         // at 4830 while a measure of 12 yields -78. Changing some of the linked figures is not
         // enough.
         json record = json::parse(three.Take("\"fire\":true"));
         record["color_measure"] = 12;
         record["color"] = false;
         record["fire"] = false;
         record["explain"]["color"]["measure"] = 12;
         three.Put(record.dump());
       },
       "its \"explain\".\"color\".\"margin\" is 4830, but its figures give -78"},
      {"a record moved to another shard",
       [](ShardLines& one, ShardLines& two, ShardLines&) { two.Put(one.Take("\"file\":\"")); },
       "'a/picture1.png' belongs to shard 1 of 3, not to this shard 2"},
      {"a ghost record",
       [](ShardLines&, ShardLines& two, ShardLines&) {
         // A copy of a real record under a name that belongs to share 2, so the evidence and the
         // share are both right. What remains is the total, 21 + 1 = 22.
         json record = json::parse(two.records.front());
         record["file"] = NameInShard(2, 3);
         two.Put(record.dump());
       },
       "the shards' inputs add up to 22, but their selection has 21"},
      {"a ghost record, every shard's selection raised",
       [](ShardLines& one, ShardLines& two, ShardLines& three) {
         json record = json::parse(two.records.front());
         record["file"] = NameInShard(2, 3);
         two.Put(record.dump());
         // With the three stated sizes raised to 22 the totals agree again. The selection value
         // still describes the original inputs, and the records no longer match it.
         for (ShardLines* shard : {&one, &two, &three}) {
           shard->summary["summary"]["selection_inputs"] = 22;
         }
       },
       "the shards' records are not the selection their summaries name"},
      {"a \"file\" key twice",
       [](ShardLines&, ShardLines& two, ShardLines&) {
         // Edited as text because a json object cannot hold a key twice. Readers differ on which
         // of two equal keys they take, so such a record could go by one name here and by another
         // elsewhere.
         two.Put(ReplaceOnce(two.Take("\"file\":\""), "\"file\":\"",
                             "\"file\":\"zz.png\",\"file\":\""));
       },
       "malformed record: the key \"file\" appears twice in one object"},
      {"counts of 2^64 - 1",
       [](ShardLines& one, ShardLines&, ShardLines&) {
         // Adding 1 to 2^64 - 1 wraps to 0 in 64 bits, so a count like this could make a false sum
         // come out right. It has to be refused before it is added.
         one.summary["summary"]["errors"] = UINT64_MAX;
       },
       "the summary's \"errors\" 18446744073709551615 is beyond any count of inputs"},
      {"a shard written before summaries stated their selection",
       [](ShardLines&, ShardLines& two, ShardLines&) {
         two.summary["summary"].erase("selection_inputs");
       },
       "the summary has no whole number \"selection_inputs\" (written by a tarquel-scan before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed afresh from the good text for each case, and the three files are written each time,
    // because a forgery may change more than one shard.
    ShardLines one(good1);
    ShardLines two(good2);
    ShardLines three(good3);
    c.forge(one, two, three);
    WriteBytes(Shard(1), one.Text());
    WriteBytes(Shard(2), two.Text());
    WriteBytes(Shard(3), three.Text());
    const ToolRun run = Merge({"--output", scratch / "merged.jsonl", Shard(1), Shard(2), Shard(3)});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch / "merged.jsonl"));
  }
  // The good shards go back and must merge. This shows that the refusals above came from the
  // forgeries, and it leaves valid neighbours for the cases that follow.
  WriteBytes(Shard(1), good1);
  WriteBytes(Shard(2), good2);
  WriteBytes(Shard(3), good3);
  ASSERT_EQ(Merge({Shard(1), Shard(2), Shard(3)}).status, 0) << "the shards as written merge";

  // Shards that are no regular file, refused before a byte is read: a FIFO without a writer
  // (which held the merge forever) and an endless device.
  const std::string fifo = scratch / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& shard : {fifo, std::string("/dev/zero")}) {
    ToolSetup setup;
    setup.args = {"merge", Shard(1), shard, Shard(3)};
    // Opening or reading such a file could block or go on without end; the time limit turns that
    // into a failed test.
    setup.timeLimitSeconds = 20;
    const ToolRun run = RunTool(setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "tarquel-scan merge: " + shard + ": not a regular file\n");
  }

  // One line of 300 MB (a sparse file: no disk, and nothing of it held): refused at the
  // limit, after reading no more than it.
  const std::string endless = scratch / "endless.jsonl";
  { std::ofstream(endless, std::ios::binary).put('{'); }
  // Growing the file fills it with zero bytes, none of them a newline, so everything after the '{'
  // belongs to one line of 300 MiB.
  fs::resize_file(endless, 300u << 20);
  const auto [peak, err] =
      PeakOfRun({"merge", Shard(1), endless, Shard(3)}, scratch / "endless.err");
  EXPECT_EQ(err, "tarquel-scan merge: " + endless +
                     ":1: a line longer than 1048576 bytes (--max-line)\n");
  // The bound lies well above the 1 MiB line limit and what the process itself needs, but below
  // the 300 MiB that holding the line would take.
  EXPECT_LT(peak, 200L << 20) << "the merge held the line";

  // The limit is --max-line's: a record of 2 MiB (a key the tool does not write, let
  // through) passes a limit above it.
  ShardLines padded(good2);
  json record = json::parse(padded.Take("\"file\":\""));
  // 2 MiB is 2097152 bytes: above the default limit of 1048576 and below the 4194304 given in the
  // last run, so the same shard is refused first and accepted next.
  record["pad"] = std::string(2u << 20, 'a');
  padded.Put(record.dump());
  WriteBytes(Shard(2), padded.Text());
  const ToolRun atDefault = Merge({Shard(1), Shard(2), Shard(3)});
  EXPECT_EQ(atDefault.status, 1);
  EXPECT_NE(atDefault.err.find("a line longer than 1048576 bytes"), std::string::npos)
      << atDefault.err;
  const ToolRun raised = Merge({"--max-line", "4194304", Shard(1), Shard(2), Shard(3)});
  EXPECT_EQ(raised.status, 0) << raised.err;
}

TEST(MergeNames, CellsASpreadsheetOrATerminalWouldTakeMergeByTheirOwnBytes) {
  const ScratchFolder scratch;
  const std::string root = scratch / "archive";
  // Under --root the names are relative: these start with what CSV neutralises.
  const std::vector<std::string> names = {
      "=SUM(A1).png", "-2.png", "+1.png", "@x.png", "'q'.png", "plain.png", "osc\x1b]0;t\x07.png"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    WritePng(root + "/" + names[i], i % 2 == 0 ? Flame(kFire) : Ramp());
  }
  std::vector<std::string> csvShards;
  std::vector<std::string> jsonShards;
  for (int k = 1; k <= 2; ++k) {
    for (const char* format : {"--csv", "--json"}) {
      // The third character tells the formats apart: 'c' in --csv, 'j' in --json.
      const std::string output =
          scratch / ("shard" + std::to_string(k) + (format[2] == 'c' ? ".csv" : ".jsonl"));
      const ToolRun run = RunTool({format, "-q", "--root", root, root, "--shard",
                                   std::to_string(k) + "/2", "--summary", "--output", output});
      // The pictures here are all readable, so the status must be 0, unlike in the archive with
      // its broken file.
      ASSERT_EQ(run.status, 0) << run.err;
      (format[2] == 'c' ? csvShards : jsonShards).push_back(output);
    }
  }
  std::vector<std::string> args = {"merge", "--output", scratch / "all.csv"};
  args.insert(args.end(), csvShards.begin(), csvShards.end());
  const ToolRun csv = RunTool(args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> merged = SplitLines(ReadBytes(scratch / "all.csv"));
  // Drops the header, so that row i of the CSV lines up with record i of the JSON merge.
  merged.erase(merged.begin());
  const ToolRun jsonMerge = RunTool({"merge", jsonShards[0], jsonShards[1]});
  ASSERT_EQ(jsonMerge.status, 0) << jsonMerge.err;
  const std::vector<std::string> byJson = RecordsByFile(jsonMerge.out);
  ASSERT_EQ(merged.size(), names.size());
  ASSERT_EQ(byJson.size(), names.size());
  // Sorted by the names' own bytes, as JSON's are: the mark is no part of the name.
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The name is taken from JSON, which carries it without a mark, and then turned into the CSV
    // cell it should have become. The row may show that cell bare or in double quotes.
    const std::string name = json::parse(byJson[i]).at("file");
    const std::string cell = records::NeutraliseCsvCell(name);
    EXPECT_TRUE(merged[i].starts_with(cell + ",") || merged[i].starts_with("\"" + cell + "\","))
        << merged[i] << " is not " << name;
  }
  // A mark taken off twice would make two names one: "'q'.png" is "''q'.png" in CSV.
  EXPECT_NE(ReadBytes(scratch / "all.csv").find("\n''q'.png,"), std::string::npos);
  // To a terminal the merged rows are escaped; to a file they keep their bytes.
  std::vector<std::string> shownArgs = {"merge"};
  shownArgs.insert(shownArgs.end(), csvShards.begin(), csvShards.end());
  // The same merge with a terminal as its output: the escape byte must come out as the visible
  // text \x1b, so that a file name cannot send commands to the terminal.
  const std::string shown = OnATerminal(shownArgs);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_NE(shown.find("osc\\x1b]0;t\\x07.png,"), std::string::npos) << shown;
  EXPECT_NE(ReadBytes(scratch / "all.csv").find("osc\x1b]0;t\x07.png,"), std::string::npos);

  // A CSV row's verdict flipped: the row's own evidence gives it away.
  const std::string good = ReadBytes(csvShards[0]);
  std::vector<std::string> rows = SplitLines(good);
  std::size_t flipped = 0;
  for (std::size_t i = 1; i < rows.size() && flipped == 0; ++i) {
    // The commas on both sides keep the match to whole cells. The replacement is also 7 characters
    // long, so the rest of the row stays as it was.
    const std::size_t fire = rows[i].find(",1,1,1,");  // color, shape, fire
    if (fire != std::string::npos) {
      rows[i].replace(fire, 7, ",1,1,0,");
      flipped = i + 1;
    }
  }
  // The shard needs at least one fire row; without one nothing would be forged and the check below
  // would prove nothing.
  ASSERT_NE(flipped, 0u) << good;
  std::string forged;
  for (const std::string& row : rows) {
    forged += row + "\n";
  }
  WriteBytes(csvShards[0], forged);
  const ToolRun refused = RunTool({"merge", csvShards[0], csvShards[1]});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tarquel-scan merge: " + csvShards[0] + ":" + std::to_string(flipped) +
                             ": its verdict \"fire\" is 0, but its evidence gives 1\n");
}

TEST_F(Archive, ShardKilledHalfWayLeavesTheLastWholeOutputAndTheMergeRefuses) {
  // A large picture is the last input of its share: the shard has printed every record
  // before it and is still analysing it when it is killed.
  const std::string big = "zz/big.jpg";
  // Works out the big picture's share from the sharding rule itself: the hash modulo 2 gives 0 or
  // 1, and shares count from 1.
  const int k = static_cast<int>(Fnv1a64(big) % 2) + 1;
  // One job makes the shard take its inputs strictly in turn. "zz" sorts behind the other names,
  // so the big picture comes last.
  const std::vector<std::string> args = {
      "--json",    "-q",       "-r",    "--jobs",  "1",
      "--root",    root,       root,    "--shard", std::to_string(k) + "/2",
      "--summary", "--output", Shard(k)};
  // First a whole output of the same share without it, as an earlier run left it.
  ASSERT_LE(RunTool(args).status, 1);
  const std::string previous = ReadBytes(Shard(k));
  WriteJpeg(root + "/" + big, Ramp(), 4000, 3000);
  // The other of shares 1 and 2.
  const int other = 3 - k;
  // Run after the big picture was added, so this share belongs to the new selection, while the
  // output saved in previous belongs to the old one.
  RunTool({"--json", "-q", "-r", "--root", root, root, "--shard", std::to_string(other) + "/2",
           "--summary", "--output", Shard(other)});

  const pid_t task = StartTool(args, {}, "", scratch / "err");
  // With the big picture in progress the temporary file holds these records and no more. That line
  // count is the sign that the shard is at the right point to be killed.
  const std::size_t before = SplitLines(previous).size() - 1;  // its records, no summary
  std::string temporary;
  // Looks every millisecond, for 20 seconds or a little more. If the shard finished first, its
  // temporary file would be gone and the assertion after the loop would fail.
  for (int tries = 0; tries < 20000; ++tries) {
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      const std::string name = entry.path().filename().string();
      // Outputs in progress have a leading dot, so this skips the finished shard files in the same
      // folder.
      if (name.starts_with(".shard") &&
          SplitLines(ReadBytes(entry.path().string())).size() == before) {
        temporary = entry.path().string();
      }
    }
    if (!temporary.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(temporary.empty()) << "the shard never reached the large picture";
  // SIGKILL cannot be caught, so the tool gets no chance to clean up or to finish its output. The
  // status of 137 checked next shows that it was still running.
  ASSERT_EQ(::kill(task, SIGKILL), 0);
  EXPECT_EQ(WaitTool(task), 128 + SIGKILL);

  // The name still holds the previous whole output, of another selection (no FIFO then).
  EXPECT_EQ(ReadBytes(Shard(k)), previous);
  const ToolRun stale = Merge({Shard(1), Shard(2)});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.err.find("a share of another selection of inputs"), std::string::npos)
      << stale.err;
  // The half-written file, given by its own name or renamed by hand, is refused.
  const ToolRun partial = Merge({temporary, Shard(other)});
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.err, "tarquel-scan merge: " + temporary +
                             ": unfinished: a temporary output, never renamed (its shard did not "
                             "end)\n");
  fs::copy_file(temporary, scratch / "renamed.jsonl");
  const ToolRun renamed = Merge({scratch / "renamed.jsonl", Shard(other)});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_EQ(renamed.err, "tarquel-scan merge: " + scratch / "renamed.jsonl" +
                             ": unfinished: no summary record at its end\n");
  // Without a previous output, the name is simply missing.
  fs::remove(Shard(k));
  const ToolRun missing = Merge({Shard(1), Shard(2)});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(Shard(k) + ": cannot open"), std::string::npos) << missing.err;
}

// Removes a bind mount when the test ends, before the scratch folder goes.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    fs::create_directories(target);
    // Mounting needs privileges, so a failure is kept in mounted_ for the test to ask about and is
    // not an error here.
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  // The mount must go before the scratch folder is removed, or the removal would reach the
  // archive's files through it. MNT_DETACH takes the mount out of the tree even while something
  // still uses it.
  ~BindMount() {
    if (mounted_) {
      ::umount2(target_.c_str(), MNT_DETACH);
    }
  }
  // A copy would unmount the same target a second time.
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// The records without the "mask_file" key, which names the saved file in the folder each node
// was given; the saved names themselves are compared folder by folder.
std::string WithoutSavedFileKeys(const std::string& out) {
  // Matches the comma before the key as well, so the record stays well formed once the key is cut
  // out.
  static const std::regex kSavedFile(R"(,"mask_file":"[^"]*")");
  return std::regex_replace(out, kSavedFile, "");
}

TEST_F(Archive, NodesSeeingTheArchiveUnderOtherMountPointsAgreeOnSharesAndNames) {
  fs::create_symlink(root, scratch / "linked");
  // A local of the test body, so it is destroyed before the fixture and its scratch folder.
  BindMount bound(root, scratch / "bound");
  // The trailing slash on the last view checks that the way a root is spelled does not reach the
  // names.
  std::vector<std::string> views = {root, scratch / "linked", scratch / "linked/"};
  if (bound.mounted()) {
    views.push_back(scratch / "bound");
  } else {
    std::cerr << "note: mount --bind not permitted here; bind-mounted view left out\n";
  }
  std::string firstOut;
  std::map<std::string, std::string> firstMasks;
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(views[i]);
    // A folder for each view, so the saved files of one cannot stand in for those of another.
    const std::string masks = scratch / ("masks" + std::to_string(i));
    const ToolRun run = RunTool({"--json", "-q", "-r", "--root", views[i], views[i], "--shard",
                                 "2/3", "--summary", "--save-mask", masks});
    EXPECT_LE(run.status, 1) << run.err;
    const std::map<std::string, std::string> saved = FilesBelow(masks);
    if (i == 0) {
      firstOut = WithoutSavedFileKeys(run.out);
      firstMasks = saved;
      EXPECT_GE(SplitLines(run.out).size(), 3u);
      // Proves that the key is really written, and so that WithoutSavedFileKeys has something to
      // remove.
      EXPECT_NE(run.out.find("\"mask_file\":\"" + masks + "/"), std::string::npos);
    } else {
      // The summary line is compared too, so the views must agree on the selection value as well
      // as on the records.
      EXPECT_EQ(WithoutSavedFileKeys(run.out), firstOut);
      EXPECT_TRUE(saved == firstMasks);
    }
  }
  // A node naming its inputs by the real path under a linked root agrees too.
  const ToolRun crossed = RunTool(
      {"--json", "-q", "-r", "--root", scratch / "linked", root, "--shard", "2/3", "--summary"});
  // This run saves no masks and so has no "mask_file" key, which makes it directly comparable with
  // firstOut.
  EXPECT_EQ(crossed.out, firstOut);

  // Shares run on three "nodes" with three views merge into the single run.
  const std::vector<std::string> nodeViews = {views[1], views.back(), root};
  for (int k = 1; k <= 3; ++k) {
    const std::string& view = nodeViews[static_cast<std::size_t>(k - 1)];
    RunTool({"--json", "-q", "-r", "--root", view, view, "--shard", std::to_string(k) + "/3",
             "--summary", "--output", Shard(k)});
  }
  const ToolRun merged = Merge({Shard(1), Shard(2), Shard(3)});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(RecordsByFile(merged.out), SingleRun());
}

TEST_F(Archive, GridsUnderARootAreNamedByTheirRelativePathAcrossShards) {
  // With the two pictures added here, folder a holds picture0 as .png, .jpg and .jpg.png. Naming
  // grids by the stem alone would make the first two collide, so the full relative name is kept
  // and the suffix added: a/picture0.png.mask.png.
  WritePng(root + "/a/picture0.jpg.png", Ramp());  // next to a/picture0.png
  WriteJpeg(root + "/a/picture0.jpg", Flame(kFire));
  // Both shards save into the same folders, as tasks on shared storage do. If two pictures shared
  // a name, one file would replace the other and the count of 22 would fall short.
  const std::string masks = scratch / "masks";
  const std::string edges = scratch / "edges";
  for (int k = 1; k <= 2; ++k) {
    const ToolRun run =
        RunTool({"--json", "-q", "-r", "--root", root, root, "--shard", std::to_string(k) + "/2",
                 "--save-mask", masks, "--save-edges", edges});
    EXPECT_LE(run.status, 1) << run.err;
  }
  const std::map<std::string, std::string> savedMasks = FilesBelow(masks);
  // 23 pictures but the broken one.
  EXPECT_EQ(savedMasks.size(), 22u);
  EXPECT_EQ(FilesBelow(edges).size(), 22u);
  for (const std::string relative :
       {"a/picture0.png", "a/picture0.jpg", "a/picture0.jpg.png", "a-b/first.png", "top.jpg"}) {
    ByteImage mask;
    ByteImage edgeMap;
    // The expected grids are computed in this process from the same file, so the saved PNGs must
    // reproduce the analysis exactly.
    const Picture picture = DecodePictureFile(root + "/" + relative);
    AnalyseFire(picture, &mask, &edgeMap);
    const GreyPng saved = ReadGreyPng(masks + "/" + relative + ".mask.png");
    ASSERT_TRUE(saved.gray) << relative;
    EXPECT_EQ(saved.bytes, mask.bytes) << relative;
    EXPECT_EQ(ReadGreyPng(edges + "/" + relative + ".edges.png").bytes, edgeMap.bytes) << relative;
  }
}

TEST(ClusterOptions, SummaryOnlyWhenAskedAndEveryMisuseIsAUsageError) {
  const ScratchFolder scratch;
  WritePng(scratch / "pics/fire.png", Flame(kFire));
  WriteBytes(scratch / "pics/broken.png", "no picture");
  WritePng(scratch / "pics/ramp.png", Ramp());
  const std::string pics = scratch / "pics";

  const ToolRun plain = RunTool({"--json", "-q", pics});
  const ToolRun byHand = RunTool({"--json", "-q", "--shard", "1/1", pics});
  const ToolRun asked = RunTool({"--json", "-q", "--summary", pics});
  EXPECT_EQ(SplitLines(plain.out).size(), 3u);
  // A share of 1/1 is the whole input, and without --summary it adds nothing to the output.
  EXPECT_EQ(byHand.out, plain.out);
  // The summary may only be appended: the records before it must be the plain run's, byte for
  // byte.
  EXPECT_EQ(asked.out.substr(0, plain.out.size()), plain.out);
  EXPECT_EQ(SummaryOf(asked.out).at("inputs"), 3);
  EXPECT_EQ(SummaryOf(asked.out).at("analysed"), 2);
  EXPECT_EQ(SummaryOf(asked.out).at("errors"), 1);
  EXPECT_EQ(SummaryOf(asked.out).at("of"), 1);

  // The engines' variables do nothing without --shard auto.
  const pid_t task = StartTool({"--json", "-q", pics},
                               {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=2",
                                "JOB_COMPLETION_INDEX=1", "TARQUEL_SHARD_COUNT=2"},
                               scratch / "out", scratch / "err");
  EXPECT_EQ(WaitTool(task), 1);
  // Had the variables been obeyed, this would have been share 2 of 2 with a summary. It must be
  // the plain output instead.
  EXPECT_EQ(ReadBytes(scratch / "out"), plain.out);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    Environment environment;
    std::string message;
  };
  // Engine indexes start at 0, so with a size of 3 the last valid one is 2 and index 3 is refused.
  // The message for the missing output folder names a temporary file, because the output is first
  // created under such a name in the target's own folder.
  const std::vector<Case> cases = {
      {"auto without variables",
       {"--json", "--shard", "auto", pics},
       {},
       "--shard auto: no batch engine's task index is set"},
      {"auto, half a pair",
       {"--json", "--shard", "auto", pics},
       {"CLOUD_RUN_TASK_COUNT=3"},
       "Cloud Run: CLOUD_RUN_TASK_COUNT set but CLOUD_RUN_TASK_INDEX not"},
      {"auto, index beyond",
       {"--json", "--shard", "auto", pics},
       {"AWS_BATCH_JOB_ARRAY_INDEX=3", "AWS_BATCH_JOB_ARRAY_SIZE=3"},
       "index 3 is not below its count 3"},
      {"shard count alone",
       {"--json", "--shard-count", "3", pics},
       {},
       "--shard-count is only for --shard auto"},
      {"summary in text", {"--summary", pics}, {}, "a summary record needs --json or --csv"},
      {"auto in text",
       {"--shard", "auto", pics},
       {"JOB_COMPLETION_INDEX=0", "TARQUEL_SHARD_COUNT=1"},
       "a summary record needs --json or --csv"},
      {"csv summary to standard output",
       {"--csv", "--summary", pics},
       {},
       "a CSV summary goes to FILE.summary.json beside --output FILE"},
      {"input outside the root",
       {"--json", "--root", pics + "/..", pics, "/etc/hostname"},
       {},
       "--root: '/etc/hostname' is not inside '" + pics + "/..'"},
      {"root missing",
       {"--json", "--root", scratch / "none", pics},
       {},
       "--root: cannot use root '" + scratch / "none" + "': No such file or directory"},
      {"output folder missing",
       {"--json", "--output", scratch / "none/out.jsonl", pics},
       {},
       "--output: cannot create '" + scratch / "none/.out.jsonl.partial-XXXXXX'"},
      {"bad shard",
       {"--json", "--shard", "automatic", pics},
       {},
       "expected K/N with 1 <= K <= N or auto, got 'automatic'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t run = StartTool(c.args, c.environment, scratch / "out", scratch / "err");
    // Status 2 stands for a wrong command line, unlike the 1 of a scan that met a bad picture. The
    // empty output shows that the options were refused before a record was printed.
    EXPECT_EQ(WaitTool(run), 2);
    EXPECT_EQ(ReadBytes(scratch / "out"), "");
    EXPECT_NE(ReadBytes(scratch / "err").find(c.message), std::string::npos)
        << ReadBytes(scratch / "err");
  }
}

TEST(MergeCommand, UsageErrorsAndHelp) {
  const ToolRun none = RunTool({"merge"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("SHARD is required"), std::string::npos) << none.err;
  const ToolRun unknown = RunTool({"merge", "--frobnicate", "x"});
  EXPECT_EQ(unknown.status, 2);
  const ScratchFolder scratch;
  WriteBytes(scratch / "shard.jsonl", "");
  // The two paths differ in spelling but lead to the same file, so comparing them as text would
  // miss it. Without this check the merge could replace one of its own inputs.
  const ToolRun overShard =
      RunTool({"merge", "--output", scratch / "./shard.jsonl", scratch / "shard.jsonl"});
  EXPECT_EQ(overShard.status, 2);
  EXPECT_NE(overShard.err.find("is the shard"), std::string::npos) << overShard.err;
  const ToolRun help = RunTool({"merge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--buffer-size"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tarquel::scan
