// tarquel-scan end to end, on what experienced users take for granted: NUL-separated lists,
// loud failures on a closed output, defaults that respect the CPUs it may use, warnings for
// folders that gave nothing, exit statuses a script can test, readable one-line records, and
// a help text, man page and completions that agree.

#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "analysis/FireAnalysis.h"
#include "platform/Picture.h"
#include "tests/support/ScanTestSupport.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using nlohmann::json;

// Turns each output line into one object, in output order, so tests can compare records by index.
// A line that is not JSON makes json::parse throw, which gtest reports as a failure of the running
// test.
std::vector<json> ParseJsonLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : SplitLines(out)) {
    objects.push_back(json::parse(line));
  }
  return objects;
}

// Reads a file of the source tree whole. The check is EXPECT because gtest's ASSERT macros need a
// function returning void; a file that does not open fails the test here and gives an empty
// string, so the caller's searches in it fail too.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream file(std::string(TARQUEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(file.is_open()) << relative;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A fire-coloured flame, a blue flame (shape, no fire colour) and a file that is no picture.
class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(fire, Flame(kFire));
    WritePng(blue, Flame(kBlue));
    WriteBytes(broken, "this is no picture");
  }

  // Must stay the first member: members are initialised in the order of declaration, and the three
  // paths below are built from it.
  ScratchFolder scratch;
  const std::string fire = scratch / "pics/fire.png";
  const std::string blue = scratch / "pics/blue.png";
  const std::string broken = scratch / "pics/broken.png";
};

TEST_F(Pictures, NulInAListedPathIsAnErrorOfThatInput) {
  // What find -print0 writes, read as a line list: one "path" holding NUL bytes.
  const std::string printed = fire + '\0' + blue + '\0';
  // The second argument is what the tool reads on standard input, which --files-from - takes as
  // its list. Without -0 only line feeds separate paths, and this text has none, so both names and
  // their NULs form one input.
  const ToolRun run = RunTool({"--json", "-q", "--files-from", "-"}, printed);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> records = ParseJsonLines(run.out);
  ASSERT_EQ(records.size(), 1u) << run.out;
  // The record must name the whole input, NULs included. A path cut at its first NUL, as C file
  // functions see it, would be fire.png, a picture that exists and would be analysed.
  EXPECT_EQ(records[0].at("file"), printed);
  EXPECT_EQ(records[0].value("error", ""), "the path holds a NUL byte") << records[0].dump();
  EXPECT_FALSE(records[0].contains("width")) << "analysed only the part before the NUL";

  // The same in text form, with the NUL in the middle of the second line. There the message goes
  // to standard error and writes the NUL as the four characters \x00.
  const ToolRun text = RunTool({"--files-from", "-"}, "x\n" + fire + '\0' + "tail\n");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("tarquel-scan: " + fire + "\\x00tail: the path holds a NUL byte\n"),
            std::string::npos)
      << text.err;
}

TEST_F(Pictures, NullFlagReadsFindPrint0ListsAndNamesWithLineFeeds) {
  const std::string strange = scratch / "pics/two\nlines.png";
  WritePng(strange, Flame(kFire));
  for (const char* flag : {"-0", "--null"}) {
    // The last path has no NUL after it and must still be read. The second holds a line feed, so
    // splitting on lines as well would give more than three records.
    const ToolRun run =
        RunTool({"--json", "-q", flag, "--files-from", "-"}, fire + '\0' + strange + '\0' + blue);
    EXPECT_EQ(run.status, 0) << flag << "\n" << run.err;
    const std::vector<json> records = ParseJsonLines(run.out);
    ASSERT_EQ(records.size(), 3u) << flag << "\n" << run.out;
    EXPECT_EQ(records[0].at("file"), fire);
    EXPECT_EQ(records[1].at("file"), strange);
    EXPECT_EQ(records[1].at("fire"), true);
    EXPECT_EQ(records[2].at("file"), blue);
  }
}

TEST_F(Pictures, ClosedStandardOutputFailsWithOneMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"text", {"-q", fire, blue}},
      {"json", {"--json", fire, blue}},
      {"csv", {"--csv", "-q", fire, blue}},
      {"text with a save folder", {"-q", "--save-mask", scratch / "masks", fire}},
  };
  for (const Case& c : cases) {
    // The tool starts with its standard output already closed, which differs from a pipe whose
    // reader leaves: here the user must be told.
    const ToolRun run = RunTool(ToolSetup{c.args, "", StandardOutput::kClosed, false});
    EXPECT_EQ(run.status, 1) << c.name;
    // Equality, not a search: the message must come once and alone. The json case runs without -q,
    // so a summary after it would fail here as well.
    EXPECT_EQ(run.err, "tarquel-scan: cannot write the output: standard output is closed\n")
        << c.name;
  }
  // A reader that went away stays quiet, as before.
  const ToolRun piped = RunTool({"--json", fire}, "", true);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "");
}

TEST(ScanDefaults, JobsFollowTheAffinityMask) {
  // The last field set to true confines the tool to a single CPU, so the default must be one job
  // however many CPUs the machine has.
  const ToolRun pinned =
      RunTool(ToolSetup{{"--print-limits"}, "", StandardOutput::kCaptured, true});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  const std::vector<std::string> lines = SplitLines(pinned.out);
  ASSERT_EQ(lines.size(), 2u) << pinned.out;
  EXPECT_EQ(lines[0], "jobs 1");
  EXPECT_TRUE(lines[1].starts_with("max-memory ")) << lines[1];

  // A job count given by the user wins over the affinity mask, even on one CPU. 512M is counted in
  // powers of two: 512 × 1048576 = 536870912 bytes.
  const ToolRun chosen = RunTool(ToolSetup{
      {"--print-limits", "-j", "3", "--max-memory", "512M"}, "", StandardOutput::kCaptured, true});
  EXPECT_EQ(chosen.out, "jobs 3\nmax-memory 536870912\n");

  const ToolRun bad = RunTool({"--max-memory", "lots", "x.png"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--max-memory"), std::string::npos) << bad.err;
}

TEST_F(Pictures, SmallMemoryBudgetStillAnalysesEveryPictureExactly) {
  // 1 byte of budget: every picture is larger than the whole, so each runs alone.
  const ToolRun small = RunTool({"--json", "-q", "-j", "4", "--max-memory", "1", fire, blue});
  const ToolRun plain = RunTool({"--json", "-q", "-j", "4", fire, blue});
  EXPECT_EQ(small.status, 0) << small.err;
  // Compares the bytes of both outputs, so the order of the records must not depend on the budget
  // or on which of the four jobs ends first.
  EXPECT_EQ(small.out, plain.out);
  EXPECT_EQ(SplitLines(small.out).size(), 2u);
}

TEST_F(Pictures, FoldersThatGiveNoPictureAreWarnedAbout) {
  const std::string empty = scratch / "empty";
  fs::create_directories(empty);
  const std::string notes = scratch / "notes";
  WriteBytes(notes + "/readme.txt", "no pictures here");
  const std::string links = scratch / "links";
  fs::create_directories(links);
  fs::create_symlink(scratch / "gone.jpg", links + "/dangling.jpg");
  fs::create_symlink(scratch / "gone.txt", links + "/dangling.txt");  // not named as a picture
  // A link whose target exists must give no dangling warning. It also keeps the links folder from
  // counting as one without pictures.
  fs::create_symlink(fire, links + "/good.png");

  const ToolRun run = RunTool({"--json", "-q", empty, notes, links, scratch / "pics"});
  EXPECT_EQ(run.status, 1);  // broken.png; the warnings do not change it
  // With --json the error of broken.png goes into its record, so standard error holds just the
  // warnings. They are compared in full and in the order of the arguments, which also proves that
  // dangling.txt is passed over in silence.
  const std::vector<std::string> messages = SplitLines(run.err);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "tarquel-scan: warning: " + empty + ": no pictures in this folder",
                "tarquel-scan: warning: " + notes + ": no pictures in this folder",
                "tarquel-scan: warning: " + links + "/dangling.jpg: dangling link skipped",
            }));
  // Three records from pics and one for links/good.png.
  EXPECT_EQ(ParseJsonLines(run.out).size(), 4u) << run.out;

  const ToolRun alone = RunTool({"-q", empty});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, "tarquel-scan: warning: " + empty + ": no pictures in this folder\n");
}

TEST_F(Pictures, OnlyFireAndFireStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> files;  // the records on standard output, JSON
  };
  // With --fire-status, fire gives 0 even beside an error; without fire an error gives 1, and 3 is
  // left for a run that found no fire and had no error. A usage error is 2 whatever the flags.
  // --only-fire drops negative records but keeps errors, so a failed picture does not vanish from
  // the output.
  const std::vector<Case> cases = {
      {"only fire keeps positive records and errors",
       {"--only-fire", blue, fire, broken},
       1,
       {fire, broken}},
      {"only fire with no fire prints nothing", {"--only-fire", blue}, 0, {}},
      {"fire found", {"--fire-status", blue, fire}, 0, {blue, fire}},
      {"no fire anywhere", {"--fire-status", blue}, 3, {blue}},
      {"no fire and an error", {"--fire-status", blue, broken}, 1, {blue, broken}},
      {"fire found beside an error", {"--fire-status", fire, broken}, 0, {fire, broken}},
      {"without the flag no fire is still 0", {blue}, 0, {blue}},
      {"a usage error stays 2", {"--fire-status", "--jobs", "0", fire}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "-q"};
    // The case's own arguments follow the common ones, since they end with the input files.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    std::vector<std::string> files;
    for (const json& record : ParseJsonLines(run.out)) {
      files.push_back(record.at("file"));
    }
    EXPECT_EQ(files, c.files) << c.name;
  }
  const ToolRun text = RunTool({"--only-fire", "-q", blue, fire});
  EXPECT_EQ(SplitLines(text.out).size(), 1u) << text.out;
  // A negative line begins with "no fire", so this start tells the verdicts apart.
  EXPECT_TRUE(text.out.starts_with("fire ")) << text.out;
}

TEST_F(Pictures, TextLineSaysTheVerdictInWordsAndEscapesTheName) {
  // The name holds a tab, a backslash, an escape sequence that clears a terminal and a line feed.
  // Written raw, it would split the record in two; the backslash is doubled so that escaped text
  // cannot be confused with a real name.
  const std::string odd = scratch / "pics/a\tb\\c\x1b[2Jd\ne.png";
  WritePng(odd, Flame(kFire));
  // The expected figures come from running the same analysis in the test, so the text is checked
  // against real values and no measure is written down here.
  const FireAnalysis flame = AnalyseFire(DecodePictureFile(fire), nullptr, nullptr);
  const FireAnalysis blueFlame = AnalyseFire(DecodePictureFile(blue), nullptr, nullptr);
  // Preconditions of the lines expected below: the blue flame must fail on colour alone, or it
  // would not show a verdict in which one test passes and the other does not.
  ASSERT_EQ(flame.fire, 1);
  ASSERT_EQ(blueFlame.shape, 1);
  ASSERT_EQ(blueFlame.color, 0);

  const ToolRun run = RunTool({fire, blue, odd, broken});
  const std::vector<std::string> lines = SplitLines(run.out);
  // Four inputs but three lines: the broken picture is reported on standard error.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // Both flames pass the shape test; only the fire-coloured one passes the colour test.
  const auto figures = [](const FireAnalysis& a, const std::string& colour) {
    return colour + ", shape passes  edges " + std::to_string(a.edgePixels) + "  " +
           std::to_string(a.width) + "x" + std::to_string(a.height) + "  ";
  };
  const std::string flameColour = "colour " + std::to_string(flame.colorMeasure) + " > 90";
  // Both verdicts are padded to nine characters, so the figures of all lines start in the same
  // column.
  EXPECT_EQ(lines[0], "fire     " + figures(flame, flameColour) + fire);
  EXPECT_EQ(lines[1], "no fire  " + figures(blueFlame, "colour 0 ≤ 90") + blue);
  // The odd file holds the same pixels as fire.png, so its figures are the same and just the name
  // differs.
  EXPECT_EQ(lines[2], "fire     " + figures(flame, flameColour) + scratch.path() +
                          "/pics/a\\tb\\\\c\\x1b[2Jd\\ne.png");

  const std::vector<std::string> messages = SplitLines(run.err);
  ASSERT_EQ(messages.size(), 2u) << run.err;
  EXPECT_EQ(messages[0], "tarquel-scan: " + broken + ": " + DecodePictureFile(broken).error());
  // The human summary: pictures, fire, errors, time and rate.
  EXPECT_TRUE(std::regex_match(
      messages[1],
      std::regex(
          R"(tarquel-scan: 4 pictures, 2 with fire, 1 error, \d+\.\d\d s, \d+\.\d photos/s)")))
      << messages[1];

  const ToolRun missing = RunTool({"-q", scratch / "no\nsuch.png"});
  EXPECT_EQ(missing.err, "tarquel-scan: " + scratch.path() + "/no\\nsuch.png: file not found\n");
}

// On a terminal 40 columns wide: the bar is there from "0/N" on, every drawing fits in 37
// columns, and SIGINT erases it before the process dies of the signal.
// One picture's edges on many threads: large enough for several bands, the same records.
TEST(ScanThreads, RecordsAreTheSameWhateverThreadsOnePictureUses) {
  const ScratchFolder scratch;
  const std::string picture = scratch / "large.jpg";
  WriteJpeg(picture, Ramp(), 1500, 1100);
  const ToolRun one = RunTool({"--json", "-q", "--threads", "1", picture});
  ASSERT_EQ(one.status, 0) << one.err;
  // Makes sure the record holds the edge count; otherwise equal outputs below could be equal
  // without saying anything about the edges.
  ASSERT_NE(one.out.find("\"edge_pixels\":"), std::string::npos) << one.out;
  for (const char* threads : {"2", "8"}) {
    const ToolRun many = RunTool({"--json", "-q", "--threads", threads, picture});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out) << threads << " threads";
  }
  EXPECT_EQ(RunTool({"--json", "-q", picture}).out, one.out) << "the default";
  // Zero threads is refused as a usage error, not taken to mean the default.
  EXPECT_EQ(RunTool({"-q", "--threads", "0", picture}).status, 2);
}

TEST(ScanProgress, DrawnFromTheStartFittedAndErasedOnInterrupt) {
  constexpr int kPictures = 300;
  const ScratchFolder scratch;
  // One picture is encoded and then copied, which is cheaper than encoding 300. The run has to be
  // long enough for the interrupt to arrive while pictures are still waiting.
  WriteJpeg(scratch / "pics/p000.jpg", Ramp(), 640, 480);
  for (int i = 1; i < kPictures; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pics/p%03d.jpg", i);
    fs::copy_file(scratch / "pics/p000.jpg", scratch / name);
  }
  // The tool learns its width from the terminal, so the size is set as the pseudo-terminal is
  // made, before the tool starts.
  winsize size{};
  size.ws_col = 40;
  size.ws_row = 10;
  int terminal = -1;
  int side = -1;
  ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, &size), 0);
  // execv takes pointers to writable characters, so the arguments live in strings of their own.
  // They are built before the fork, leaving the child only system calls to make.
  std::string program = TARQUEL_SCAN_PATH;
  std::string jobs = "-j1";
  std::string folder = scratch / "pics";
  char* argv[] = {program.data(), jobs.data(), folder.data(), nullptr};
  // The child sends its records to /dev/null and only standard error to the terminal, so what is
  // read back is the progress bar alone. The parent closes its copy of the child's side; while it
  // stayed open, the read below would not see the end.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(side, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(side);

  std::string shown;
  bool interrupted = false;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    // Twenty seconds without any output end the loop, so a silent tool cannot keep it waiting.
    if (::poll(&ready, 1, 20'000) <= 0) {
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) {
      break;  // EIO once the child has gone
    }
    shown.append(buffer, static_cast<std::size_t>(got));
    // The search covers all text so far, since one drawing may arrive split over two reads. The
    // signal is sent once, and reading goes on afterwards to catch the erasing of the bar.
    if (!interrupted && shown.find("/300") != std::string::npos) {
      ::kill(child, SIGINT);
      interrupted = true;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);

  ASSERT_TRUE(interrupted) << shown;
  // The tool must die of the signal itself, not exit with a status of its own: that is how a
  // calling shell learns that the user interrupted it.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Carriage return, then the sequence that clears to the end of the line. Each drawing begins
  // with it, so it also serves below as the separator between drawings.
  const std::string erase = "\r\033[K";
  EXPECT_TRUE(shown.starts_with(erase + "[")) << shown;
  EXPECT_NE(shown.find("] 0/300"), std::string::npos) << "no bar before the first picture";
  EXPECT_TRUE(shown.ends_with(erase)) << "the bar was left on the line";
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  // Cuts the text at each erase sequence and measures what lies between. The last one ends the
  // text: the drawing after it is empty, find gives npos, and at moves to the end, which stops the
  // loop.
  for (std::size_t at = 0; at < shown.size();) {
    const std::size_t next = shown.find(erase, at + erase.size());
    const std::string drawing = shown.substr(
        at + erase.size(), (next == std::string::npos ? shown.size() : next) - at - erase.size());
    EXPECT_LE(drawing.size(), 37u) << drawing;
    at = next == std::string::npos ? shown.size() : next;
  }
}

// The options --help lists, long forms and short ones.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  // Matches an option only after exactly two spaces at the start of a line, so options mentioned
  // in descriptions do not count. From "  -0,--null" the first group is "-0," and the second
  // "--null"; the comma is cut off below.
  const std::regex option(R"(^  (-\w,)?(--[\w-]+))");
  for (const std::string& line : SplitLines(help)) {
    std::smatch match;
    if (std::regex_search(line, match, option)) {
      if (match[1].matched) {
        options.insert(match[1].str().substr(0, 2));
      }
      options.insert(match[2].str());
    }
  }
  return options;
}

TEST(ScanHelp, FitsEightyColumnsEndsWithExamplesAndMatchesManPageAndCompletions) {
  const ToolRun help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  for (const std::string& line : SplitLines(help.out)) {
    // Counts bytes, so a line with characters beyond ASCII is held to fewer than 80 columns.
    EXPECT_LE(line.size(), 80u) << line;
  }
  const std::size_t examples = help.out.rfind("\nExamples:\n");
  ASSERT_NE(examples, std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  tarquel-scan ", examples), std::string::npos);
  // One spelling for users: "color" only on the lines that list the JSON and CSV keys.
  for (const std::string& line : SplitLines(help.out)) {
    // "colour" does not contain "color", so the British spelling passes this search; only the key
    // names may use the other one.
    if (line.find("color") != std::string::npos) {
      EXPECT_NE(line.find("color_measure"), std::string::npos) << line;
    }
  }
  EXPECT_NE(help.out.find("colour"), std::string::npos);

  const ToolRun shortVersion = RunTool({"-V"});
  EXPECT_EQ(shortVersion.status, 0);
  EXPECT_EQ(shortVersion.out, RunTool({"--version"}).out);

  const std::set<std::string> options = HelpOptions(help.out);
  // Guards the loop below: if the pattern stopped matching the help text, the set would be empty
  // and every comparison would pass unseen.
  for (const char* expected : {"--json", "-0", "--null", "-V", "--fire-status", "--max-memory"}) {
    EXPECT_TRUE(options.count(expected)) << expected << " missing from --help";
  }
  const std::string man = ReadSourceFile("docs/tarquel-scan.1");
  const std::string bash = ReadSourceFile("cli/completions/tarquel-scan.bash");
  const std::string zsh = ReadSourceFile("cli/completions/_tarquel-scan");
  for (const std::string& name : options) {
    std::string roff;
    for (const char c : name) {
      // The man page writes each hyphen as \- and options in bold, so --json is looked for as
      // \fB\-\-json.
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(man.find("\\fB" + roff), std::string::npos) << name << " missing from the man page";
    // The name must stand between blanks or quotes, so a short option such as -V is not found
    // inside a longer word. Names hold only word characters and hyphens, so they need no escaping
    // in the pattern.
    EXPECT_TRUE(std::regex_search(bash, std::regex("[ '\"]" + name + "[ '\"]")))
        << name << " missing from the bash completion";
    // In the zsh file a name may follow a brace, quote, comma or parenthesis and end at a bracket,
    // equals sign, comma, brace or quote, as in {-0,--null} or '--json[.
    EXPECT_TRUE(std::regex_search(zsh, std::regex("[{',()]" + name + "[\\[=,}']")))
        << name << " missing from the zsh completion";
  }
}

}  // namespace
}  // namespace tarquel::scan
