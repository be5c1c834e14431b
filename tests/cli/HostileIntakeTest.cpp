// tarquel-scan against what an uploader or a shared folder can throw at it: symbolic links
// into places it must not read, a name swapped for a FIFO or a link between the listing and
// the opening, and names made to drive the terminal or a spreadsheet.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/ScanTestSupport.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Each record's error ("" when analysed, "fire" or "no fire" after it) by its file.
std::map<std::string, std::string> OutcomesOf(const std::string& out) {
  std::map<std::string, std::string> outcomes;
  for (const std::string& line : SplitLines(out)) {
    const json record = json::parse(line);
    outcomes[record.at("file").get<std::string>()] = record.contains("error")
                                                         ? record.at("error").get<std::string>()
                                                     : record.at("fire").get<bool>() ? "fire"
                                                                                     : "no fire";
  }
  return outcomes;
}

// A drop folder beside a private one (mode 0700) holding a fire photo, with links of every
// kind from the drop folder into both.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(secret + "/flame.png", Flame(kFire));
    fs::permissions(secret, fs::perms::owner_all);
    WritePng(drop + "/real.png", Ramp());
    WritePng(drop + "/sub/x.png", Ramp());
    fs::create_symlink("../private/flame.png", drop + "/relative-out.png");
    fs::create_symlink(secret + "/flame.png", drop + "/absolute-out.png");
    fs::create_symlink("real.png", drop + "/inside.png");
    fs::create_directory_symlink(secret, drop + "/linked-folder");
  }

  ScratchFolder scratch;
  const std::string secret = scratch / "private";
  const std::string drop = scratch / "drop";
};

TEST_F(Links, AreFollowedOnlyWhereAPersonNamedThemAndNeverOutOfTheRoot) {
  const std::string notFollowed = "symbolic link not followed";
  const std::string outside = "symbolic link leads outside the root folder";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> outcomes;
  };
  const std::vector<Case> cases = {
      {"a folder the tool lists",
       {"-r", drop},
       {{drop + "/absolute-out.png", notFollowed},
        {drop + "/inside.png", notFollowed},
        {drop + "/real.png", "no fire"},
        {drop + "/relative-out.png", notFollowed},
        {drop + "/sub/x.png", "no fire"}}},
      {"a folder the tool lists, --follow-links",
       {"-r", "--follow-links", drop},
       {{drop + "/absolute-out.png", "fire"},
        {drop + "/inside.png", "no fire"},
        {drop + "/real.png", "no fire"},
        {drop + "/relative-out.png", "fire"},
        {drop + "/sub/x.png", "no fire"}}},
      {"links named on the command line",
       {drop + "/relative-out.png", drop + "/linked-folder/flame.png"},
       {{drop + "/relative-out.png", "fire"}, {drop + "/linked-folder/flame.png", "fire"}}},
      {"under --root",
       {"-r", "--root", drop, drop, drop + "/linked-folder/flame.png"},
       {{"absolute-out.png", notFollowed},
        {"inside.png", notFollowed},
        {"linked-folder/flame.png", notFollowed},
        {"real.png", "no fire"},
        {"relative-out.png", notFollowed},
        {"sub/x.png", "no fire"}}},
      {"under --root, --follow-links",
       {"-r", "--follow-links", "--root", drop, drop, drop + "/linked-folder/flame.png"},
       {{"absolute-out.png", outside},
        {"inside.png", "no fire"},
        {"linked-folder/flame.png", outside},
        {"real.png", "no fire"},
        {"relative-out.png", outside},
        {"sub/x.png", "no fire"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(OutcomesOf(run.out), c.outcomes) << run.err;
  }

  // A store that knows the private photo through a followed link answers no link that is not
  // followed: its key is the link's own.
  const std::string store = scratch / "results.db";
  ASSERT_LE(RunTool({"--json", "-q", "--store", store, "--follow-links", drop}).status, 1);
  const ToolRun again = RunTool({"--json", "-q", "--store", store, drop});
  EXPECT_EQ(OutcomesOf(again.out)[drop + "/relative-out.png"], notFollowed) << again.out;
  EXPECT_EQ(again.out.find("\"fire\":true"), std::string::npos) << again.out;

  // The report shows no thumbnail of what a link pointed at.
  const std::string report = scratch / "report";
  ASSERT_LE(RunTool({"-q", "--report", report, drop}).status, 1);
  std::size_t thumbnails = 0;
  for (const auto& entry : fs::directory_iterator(report + "/thumbs")) {
    thumbnails += entry.path().string().ends_with(".jpg") ? 1 : 0;
  }
  EXPECT_EQ(thumbnails, 1u) << "real.png alone";
}

// The paths of the files a process has open, by /proc.
std::vector<std::string> OpenFiles(pid_t process) {
  std::vector<std::string> paths;
  const std::string folder = "/proc/" + std::to_string(process) + "/fd";
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return paths;
  }
  while (const dirent* entry = ::readdir(listing)) {
    char target[4096];
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got > 0) {
      paths.emplace_back(target, static_cast<std::size_t>(got));
    }
  }
  ::closedir(listing);
  return paths;
}

// The race: the folder is listed, then, while the first (large) picture is being analysed, the
// names of the next two are swapped, one for a FIFO without a writer and one for a link to a
// private photo. The scan is held still (SIGSTOP) while the names change, so the swap falls
// between the listing and their opening on every run.
TEST_F(Links, ANameSwappedBetweenTheListingAndTheOpeningIsNeitherWaitedOnNorFollowed) {
  const std::string race = scratch / "race";
  WriteJpeg(race + "/a-large.jpg", Ramp(), 4000, 3000);
  WritePng(race + "/b-pipe.png", Ramp());
  WritePng(race + "/c-link.png", Ramp());
  const std::string out = scratch / "race.out";
  const std::string err = scratch / "race.err";
  std::string program = TARQUEL_SCAN_PATH;
  std::vector<std::string> args = {program, "--json", "-q", "-j1", race};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t scan = ::fork();
  if (scan == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::alarm(60);  // a scan that waits on the FIFO ends by SIGALRM instead of hanging the test
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  bool swapped = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
    const std::vector<std::string> open = OpenFiles(scan);
    if (std::find(open.begin(), open.end(), race + "/a-large.jpg") != open.end()) {
      ::kill(scan, SIGSTOP);
      ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
      fs::rename(scratch / "fifo", race + "/b-pipe.png");
      fs::create_symlink(secret + "/flame.png", scratch / "link");
      fs::rename(scratch / "link", race + "/c-link.png");
      ::kill(scan, SIGCONT);
      swapped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int status = 0;
  ::waitpid(scan, &status, 0);
  ASSERT_TRUE(swapped) << "the scan never opened the large picture";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(OutcomesOf(ReadBytes(out)), (std::map<std::string, std::string>{
                                            {race + "/a-large.jpg", "no fire"},
                                            {race + "/b-pipe.png", "not a regular file"},
                                            {race + "/c-link.png", "symbolic link not followed"}}))
      << ReadBytes(err);
}

// A name made to drive a terminal: OSC 52 writes the clipboard, OSC 0 the title (each ended
// by BEL), a line feed forges a message line, U+009B is CSI, U+202E turns the text around.
const std::string kHostile =
    "x\x1b]52;c;cHduZWQ=\x07\x1b]0;owned\x07\ntarquel-scan: forged\xC2\x9B"
    "2J\xE2\x80\xAEgnp";
// The same as every message and every record on a terminal writes it.
const std::string kShown =
    "x\\x1b]52;c;cHduZWQ=\\x07\\x1b]0;owned\\x07\\ntarquel-scan: forged\\xc2\\x9b"
    "2J\\xe2\\x80\\xaegnp";

// The raw controls of kHostile, anywhere in text but the line feeds that end lines.
std::string RawControlIn(const std::string& text) {
  for (const char* raw : {"\x1b", "\x07", "\xC2\x9B", "\xE2\x80\xAE"}) {
    if (text.find(raw) != std::string::npos) {
      return json(std::string(raw)).dump() + " in " + json(text).dump();
    }
  }
  return "";
}

TEST(HostileNames, EveryMessageThatQuotesANameWritesItEscaped) {
  const ScratchFolder scratch;
  const std::string folder = scratch / kHostile;
  WriteBytes(folder + "/" + kHostile + ".png", "no picture");
  fs::create_directories(scratch / ("empty" + kHostile));
  fs::create_symlink(scratch / "gone", folder + "/dangling" + kHostile + ".png");
  WriteBytes(scratch / "file", "a file, not a folder");
  const std::string shownFolder = scratch / kShown;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // a line standard error must hold
  };
  const std::vector<Case> cases = {
      {"the text form's error", {folder}, 1, shownFolder + "/" + kShown + ".png: not an image"},
      {"no pictures in a folder",
       {scratch / ("empty" + kHostile)},
       0,
       "warning: " + scratch / ("empty" + kShown) + ": no pictures in this folder"},
      {"a dangling link",
       {"--json", folder},
       1,
       "warning: " + shownFolder + "/dangling" + kShown + ".png: dangling link skipped"},
      {"--root: not inside",
       {"--json", "--root", scratch / "file", folder},
       2,
       "--root: cannot use root '" + scratch / "file" + "': not a folder"},
      {"--root: an input outside",
       {"--json", "--root", scratch.path() + "/empty" + kHostile, folder},
       2,
       "--root: '" + shownFolder + "/" + kShown + ".png' is not inside '" +
           scratch / ("empty" + kShown) + "'"},
      {"--files-from",
       {"--files-from", scratch / ("list" + kHostile)},
       2,
       "--files-from: cannot open '" + scratch / ("list" + kShown) + "'"},
      {"--save-mask",
       {"--save-mask", scratch / ("file/" + kHostile), folder},
       2,
       "--save-mask: cannot create folder '" + scratch / ("file/" + kShown) + "'"},
      {"--output",
       {"--json", "--output", scratch / ("none" + kHostile + "/out.jsonl"), folder},
       2,
       "--output: cannot create '" + scratch / ("none" + kShown + "/.out.jsonl.partial-XXXXXX'")},
      {"--store",
       {"--store", scratch / ("none" + kHostile + "/s.db"), folder},
       2,
       "--store: cannot use store '" + scratch / ("none" + kShown + "/s.db'")},
      {"--report",
       {"--report", scratch / "file", folder},
       2,
       "--report: '" + scratch / "file" + "' exists and is not a folder"},
      {"an option's value", {"--shard", kHostile, folder}, 2, "got '" + kShown + "'"},
      {"merge: a shard it cannot open",
       {"merge", scratch / ("shard" + kHostile)},
       1,
       "tarquel-scan merge: " + scratch / ("shard" + kShown) + ": cannot open"},
      {"merge: an option's value", {"merge", "--buffer-size", kHostile, "x"}, 2, kShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(RawControlIn(run.err), "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << "\nin\n" << run.err;
    for (const std::string& line : SplitLines(run.err)) {
      EXPECT_TRUE(line.starts_with("tarquel-scan") || line.starts_with("Run with --help"))
          << "a line of its own: " << line;
    }
  }
}

TEST(HostileNames, RecordsOnATerminalAreEscapedAndTheirBytesKeptElsewhere) {
  const ScratchFolder scratch;
  const std::string folder = scratch / "up";
  WritePng(folder + "/" + kHostile + ".png", Flame(kFire));
  WriteBytes(folder + "/=HYPERLINK(\"x\",\"y\").png", "no picture");
  // Under --root the names are relative, so that one may start with '='.
  const std::string csvShown = OnATerminal({"--csv", "-q", "--root", folder, folder});
  EXPECT_EQ(RawControlIn(csvShown), "");
  EXPECT_NE(csvShown.find("\n" + kShown + ".png,100,100,"), std::string::npos) << csvShown;
  EXPECT_NE(csvShown.find("\n\"'=HYPERLINK(\"\"x\"\",\"\"y\"\").png\","), std::string::npos)
      << "a formula cell neutralised, here too:\n"
      << csvShown;
  for (const bool asJson : {true, false}) {
    SCOPED_TRACE(asJson ? "JSON" : "text");
    std::vector<std::string> args = {"-q", folder};
    if (asJson) {
      args.push_back("--json");
    }
    const std::string shown = OnATerminal(args);
    EXPECT_EQ(RawControlIn(shown), "");
    EXPECT_NE(shown.find(asJson ? "\\u001b]52" : kShown), std::string::npos) << shown;
  }
  // To a file or a pipe, CSV keeps the name's bytes: only the formula's mark is added.
  const ToolRun toFile = RunTool({"--csv", "-q", "--root", folder, folder});
  EXPECT_NE(toFile.out.find("\n\"" + kHostile + ".png\",100,100,"), std::string::npos)
      << toFile.out;
  EXPECT_NE(toFile.out.find("\n\"'=HYPERLINK(\"\"x\"\",\"\"y\"\").png\","), std::string::npos);
  const json record = json::parse(SplitLines(RunTool({"--json", "-q", folder}).out).back());
  EXPECT_EQ(record.at("file"), folder + "/" + kHostile + ".png");
}

}  // namespace
}  // namespace tarquel::scan
