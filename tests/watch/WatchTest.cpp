// tarquel-scan --watch: the real binary on a real folder with real inotify and a real store.
// Every wait is bounded; a watcher left running is killed.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "analysis/FireAnalysis.h"
#include "platform/Picture.h"
#include "platform/TestSeams.h"
#include "tests/support/IntakeFixtures.h"
#include "tests/support/ScanTestSupport.h"
#include "util/Text.h"
#include "watch/UploadCheck.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::util;
using namespace tarquel::watch;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A running watcher: records read from its standard output as they come.
class Watcher {
 public:
  // Starts the binary with its standard output on a pipe and its messages in a file. The running
  // number in the file's name keeps two watchers of one test from truncating each other's
  // messages.
  Watcher(const std::vector<std::string>& args, const std::string& workFolder)
      : errPath_(workFolder + "/watch-err-" + std::to_string(++count_)) {
    int ends[2];
    if (::pipe(ends) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // argv wants writable characters, so the arguments are copied. All of it is built before the
    // fork, which leaves the child nothing but system calls to make before execv.
    std::vector<std::string> copies = args;
    std::string program = TARQUEL_SCAN_PATH;
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) {
      argv.push_back(arg.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opened before the chdir, so that a relative work folder still names the same file here as
      // it does for Errors in the parent.
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(ends[1], 1);
      ::dup2(err, 2);
      ::close(ends[0]);
      // _exit skips the exit handlers and the buffered output that the child inherited from the
      // test program. The statuses tell the failures apart: 126 for the folder, 127 for the
      // program.
      if (::chdir(workFolder.c_str()) != 0) {
        ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ends[1]);
    // The parent has given up its write end, so once the processes holding the other copies are
    // gone, read returns 0 and Line gives up at once instead of waiting out its time.
    out_ = ends[0];
  }
  ~Watcher() {
    // After Stop has reaped the watcher pid_ is -1, and kill takes -1 as every process the caller
    // may signal. Without this test a normal end would be disastrous.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Reads records until count have come or seconds have passed; returns those read.
  std::vector<json> Records(std::size_t count, double seconds) {
    std::vector<json> records;
    for (const std::string& line : Lines(count, seconds)) {
      // parse throws on anything that is not JSON, so this is for watchers started with --json;
      // Lines reads the others.
      records.push_back(json::parse(line));
    }
    return records;
  }

  // Reads lines of any form until count have come or seconds have passed.
  std::vector<std::string> Lines(std::size_t count, double seconds) {
    std::vector<std::string> lines;
    // One deadline covers all the lines together: Records(4, 20) waits 20 seconds at most, not 20
    // for each record.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (lines.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // With no time left this passes 0, and Line still hands out a line that is already in the
      // buffer, because it looks there before it looks at the clock.
      std::optional<std::string> line = Line(static_cast<int>(std::max<long>(left, 0)));
      if (!line) {
        break;
      }
      lines.push_back(std::move(*line));
    }
    return lines;
  }

  // Waits up to seconds for text to appear in the messages; the messages then.
  std::string ErrorsOnceTheyHold(const std::string& text, double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The messages come back even when the text never appeared, so the caller's own check can fail
    // and print what was said instead.
    std::string errors = Errors();
    while (errors.find(text) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      errors = Errors();
    }
    return errors;
  }

  // Only for a watcher that has not been reaped yet, since pid_ is -1 afterwards.
  void Signal(int signal) const { ::kill(pid_, signal); }

  // Sends signal and waits up to seconds for the exit; the status, or -1 (killed) on timeout.
  int Stop(int signal = SIGTERM, double seconds = 15) {
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG keeps the wait bounded: a blocking waitpid on a watcher that ignores the signal
      // would hang the test.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process id may be reused once it is reaped, so it is forgotten here and the
        // destructor leaves it alone.
        pid_ = -1;
        // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137. It can
        // therefore not pass for the clean 0 that the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ keeps its value here, so the kill and the reaping are left to the destructor.
    return -1;
  }

  std::string Errors() const { return ReadBytes(errPath_); }

 private:
  // Takes the next line, without its newline, from buffer_ and reads from the pipe only when no
  // whole line is there. It gives nothing on timeout, at the end of the output or on an error.
  std::optional<std::string> Line(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // What follows the newline stays for the next call. If one read brings "a\nb\nc", the next
        // two calls return "a" and "b" from it, and "c" waits for the rest of its line.
        buffer_.erase(0, end + 1);
        return line;
      }
      // Worked out anew on each round, because a read may bring only part of a line and the time
      // already spent must count.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return std::nullopt;
      }
      pollfd fd = {out_, POLLIN, 0};
      // Polling first means that the read below has something to return, data or the end of the
      // pipe, and cannot block past the deadline.
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      // At the end of the output a last piece without a newline stays in the buffer and is never
      // returned as a line.
      if (got <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Shared by all watchers of the test process, so each gets a message file of its own even in the
  // same work folder.
  static inline int count_ = 0;
  std::string errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string PicturePath(const std::string& folder, int index) {
  return folder + "/p" + std::to_string(index) + ".png";
}

// Picture number index: for even numbers a fire-coloured flame (as Flame draws it) moved
// sideways by the index, for odd ones a ramp shifted by it; below 10, each its own content.
void WritePicture(const std::string& path, int index) {
  // The shift takes a different value for each even index below 10: 0, 2, 4, 6 and 8 give -2, 0,
  // 2, -1 and 1. Index 10 would draw the same picture as 0.
  if (index % 2 == 0) {
    WritePng(path, [shift = index % 5 - 2](int32_t x, int32_t y) {
      if (y < 15 || y > 98) {
        return kBlack;
      }
      // t runs from 0 at row 15 to 1 at row 98, so the flame widens downwards, from columns 40 to
      // 60 at the top to 5 to 95 at the bottom, before the shift.
      const double t = (y - 15) / 83.0;
      return x >= 40 - 35 * t + shift && x <= 60 + 35 * t + shift ? kFire : kBlack;
    });
  } else {
    WritePng(path, [index](int32_t x, int32_t y) {
      const auto level = static_cast<uint32_t>((x * 3 + y + index) % 256);
      // Green depends on the index alone, 7 for index 1 and 63 for index 9, so two odd pictures
      // differ in every pixel.
      return MakeArgb(255, level, static_cast<uint32_t>(index * 7) % 256, 255 - level);
    });
  }
}

// Counts the analyses ("cached": false) and answers per file, and checks every figure
// against a fresh analysis of the file.
struct Tally {
  // Keyed by the path as the record gives it; these two count the records marked "cached": false
  // and "cached": true.
  std::map<std::string, int> analysed;
  std::map<std::string, int> answered;

  // Every record must carry "cached", or at() throws, so this is only for watchers that run with a
  // store. A failed ASSERT leaves this method alone; the calling test goes on, marked as failed.
  void Add(const std::vector<json>& records) {
    for (const json& record : records) {
      const std::string file = record.at("file");
      ASSERT_FALSE(record.contains("error")) << record.dump();
      const Picture picture = DecodePictureFile(file);
      ASSERT_TRUE(picture.ok()) << file;
      const FireAnalysis expected = AnalyseFire(picture);
      EXPECT_EQ(record.at("color_measure"), expected.colorMeasure) << file;
      EXPECT_EQ(record.at("edge_pixels"), expected.edgePixels) << file;
      EXPECT_EQ(record.at("fire"), expected.fire != 0) << file;
      (record.at("cached").get<bool>() ? answered : analysed)[file] += 1;
    }
  }
};

// A set drops repeats, and that is what exposes them: Records(3, ...) stops at three records, so
// if one file came twice only two names are left and the comparison with three fails.
std::set<std::string> FilesOf(const std::vector<json>& records) {
  std::set<std::string> files;
  for (const json& record : records) {
    files.insert(record.at("file").get<std::string>());
  }
  return files;
}

class Watch : public ::testing::Test {
 protected:
  // The options the tests share. --json makes the output fit for Records, and the settle time of
  // 0.3 s is the figure that the pauses and limits in the tests are measured against.
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--watch", folder, "--json", "-q", "--settle", "0.3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Must come before the two paths, which are built from it. Neither the folder nor the store is
  // created here; a test that needs an empty folder makes it.
  ScratchFolder scratch;
  const std::string folder = scratch / "drop";
  const std::string store = scratch / "results.db";
};

TEST_F(Watch, EveryPictureIsAnalysedOnceAcrossRestartsOverflowsAndSlowUploads) {
  // These are there before the watcher starts, so no event announces them and only its first
  // listing can find them.
  for (int i = 0; i < 3; ++i) {
    WritePicture(PicturePath(folder, i), i);
  }
  Tally tally;
  std::set<std::string> expected = {PicturePath(folder, 0), PicturePath(folder, 1),
                                    PicturePath(folder, 2)};
  {
    Watcher watcher(Args({"-r", "--store", store}), scratch.path());
    const std::vector<json> present = watcher.Records(3, 20);
    ASSERT_EQ(FilesOf(present), expected) << watcher.Errors();
    tally.Add(present);

    // Written in place; moved in from a temporary name; in a new subfolder; and uploaded
    // slowly in pieces, each piece closed, with pauses shorter than the settle time.
    WritePicture(PicturePath(folder, 3), 3);
    WritePicture(folder + "/p4.png.part", 4);
    // Only the rename brings a name that the watcher accepts. The write before it happened under a
    // .part name, which is skipped.
    fs::rename(folder + "/p4.png.part", PicturePath(folder, 4));
    WritePicture(PicturePath(folder + "/sub", 5), 5);
    // Drawn outside the watched folder, so that the watcher sees nothing of p6 but the pieces
    // below.
    WritePicture(scratch / "p6.png", 6);
    const std::string bytes = ReadBytes(scratch / "p6.png");
    const std::string slow = PicturePath(folder, 6);
    for (std::size_t piece = 0; piece < 4; ++piece) {
      // Multiplying before dividing makes the pieces meet and cover the whole file when its size
      // is no multiple of 4: 10 bytes are cut at 0, 2, 5, 7 and 10.
      const std::size_t begin = piece * bytes.size() / 4;
      const std::size_t end = (piece + 1) * bytes.size() / 4;
      // The unnamed stream is closed at the end of the statement, so every piece ends like a
      // finished upload. The pause of 120 ms is below the 300 ms of settling, and a watcher that
      // took the first close for the end would decode a cut file.
      std::ofstream(slow, std::ios::binary | std::ios::app) << bytes.substr(begin, end - begin);
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    ASSERT_EQ(ReadBytes(slow), bytes);
    const std::vector<json> arrived = watcher.Records(4, 20);
    const std::set<std::string> newFiles = {PicturePath(folder, 3), PicturePath(folder, 4),
                                            PicturePath(folder + "/sub", 5), slow};
    ASSERT_EQ(FilesOf(arrived), newFiles) << watcher.Errors();
    tally.Add(arrived);
    expected.insert(newFiles.begin(), newFiles.end());

    // Events lost: the watcher is held still while two files arrive and the overflow is
    // signalled, so their queued events are thrown away and only the rescan can find them.
    watcher.Signal(SIGSTOP);
    WritePicture(PicturePath(folder, 7), 7);
    WritePicture(PicturePath(folder + "/sub", 8), 8);
    // A stopped process acts on no signal but SIGKILL until it is continued, so this one waits
    // beside the queued events. Sent after SIGCONT, it could come too late: the events might
    // already have been read, and the rescan would have nothing to prove.
    watcher.Signal(SIGUSR1);
    watcher.Signal(SIGCONT);
    const std::vector<json> lost = watcher.Records(2, 20);
    ASSERT_EQ(FilesOf(lost),
              (std::set<std::string>{PicturePath(folder, 7), PicturePath(folder + "/sub", 8)}))
        << watcher.Errors();
    tally.Add(lost);
    expected.insert({PicturePath(folder, 7), PicturePath(folder + "/sub", 8)});

    // The rescan after the overflow repeats nothing.
    EXPECT_TRUE(watcher.Records(1, 2.5).empty());
    EXPECT_EQ(watcher.Stop(SIGTERM), 0) << watcher.Errors();
  }
  {
    // A restart: everything is answered from the store, and what arrives is analysed.
    Watcher watcher(Args({"-r", "--store", store}), scratch.path());
    // Nine files by now, 0 to 8. The store is the same as before, but the process is new, so only
    // the store can know their answers.
    const std::vector<json> again = watcher.Records(expected.size(), 20);
    EXPECT_EQ(FilesOf(again), expected);
    tally.Add(again);
    WritePicture(PicturePath(folder, 9), 9);
    const std::vector<json> late = watcher.Records(1, 20);
    ASSERT_EQ(FilesOf(late), std::set<std::string>{PicturePath(folder, 9)}) << watcher.Errors();
    tally.Add(late);
    expected.insert(PicturePath(folder, 9));
    // SIGINT has to end the watch as cleanly as the SIGTERM used above.
    EXPECT_EQ(watcher.Stop(SIGINT), 0) << watcher.Errors();
  }
  for (const std::string& file : expected) {
    // A file that was never analysed reads as 0 here, because operator[] inserts the missing name,
    // so both a missed and a repeated analysis fail.
    EXPECT_EQ(tally.analysed[file], 1) << file << " must be analysed exactly once";
  }
  // The loop has put every expected name into the map, so a larger size can only mean that some
  // other file was analysed.
  EXPECT_EQ(tally.analysed.size(), expected.size());
  // Number 9 is left out: it arrived after the restart and was analysed by the second watcher, not
  // answered from the store.
  for (int i = 0; i < 9; ++i) {
    const std::string file =
        i == 5 || i == 8 ? PicturePath(folder + "/sub", i) : PicturePath(folder, i);
    EXPECT_EQ(tally.answered[file], 1) << file << " answered from the store after the restart";
  }
}

TEST_F(Watch, TemporaryNamesAreSkippedAndCutUploadsAreToldFromBrokenFiles) {
  fs::create_directories(folder);
  Watcher watcher(Args({}), scratch.path());
  for (const char* name : {".hidden.png", "a.png.part", "b.jpg.tmp", "c.png.crdownload",
                           ".in.d.png.", "e.in.f.png", "notes.txt"}) {
    // The content is a valid picture under every name, so a watcher that took one of them would
    // give a proper record, and that would upset the counts below.
    WritePicture(folder + "/" + name, 1);
  }
  WriteJpeg(scratch / "whole.jpg", Flame(kFire));
  const std::string whole = ReadBytes(scratch / "whole.jpg");
  // Half of the file keeps the JPEG start and loses the end marker, the sign of an upload that is
  // still under way or was broken off.
  WriteBytes(folder + "/cut.jpg", whole.substr(0, whole.size() / 2));
  WriteBytes(folder + "/junk.png", "no picture at all, whatever its name");
  const std::vector<json> records = watcher.Records(2, 20);
  ASSERT_EQ(records.size(), 2u) << watcher.Errors();
  // The two records may come in either order, so they are looked up by file.
  std::map<std::string, std::string> errors;
  for (const json& record : records) {
    errors[record.at("file")] = record.at("error");
  }
  EXPECT_EQ(errors[folder + "/cut.jpg"], "incomplete upload");
  // The wording is taken from the decoder itself, so the test checks that its reason is passed on
  // without fixing the text here.
  EXPECT_EQ(errors[folder + "/junk.png"], DecodePictureFile(folder + "/junk.png").error());
  EXPECT_NE(errors[folder + "/junk.png"], "incomplete upload");

  // The upload completes: the changed file is taken again.
  WriteBytes(folder + "/cut.jpg", whole);
  const std::vector<json> completed = watcher.Records(1, 20);
  ASSERT_EQ(completed.size(), 1u) << watcher.Errors();
  EXPECT_EQ(completed[0].at("file"), folder + "/cut.jpg");
  EXPECT_EQ(completed[0].at("fire"), AnalyseFire(DecodePictureFile(folder + "/cut.jpg")).fire != 0);
  EXPECT_FALSE(completed[0].contains("cached")) << "no store, no marker";
  EXPECT_TRUE(watcher.Records(1, 1).empty()) << "temporary names must stay unseen";
  EXPECT_EQ(watcher.Stop(), 0);
}

TEST_F(Watch, WithoutAStoreRescansRepeatNothingAndPollingFindsNewFiles) {
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--rescan", "0.3"}, std::vector<std::string>{"--poll", "0.3"}}) {
    SCOPED_TRACE(mode[0]);
    // substr(2) takes off the two dashes, so the modes work in folders named rescan and poll and
    // neither sees the other's files.
    const std::string own = scratch / mode[0].substr(2);
    WritePicture(PicturePath(own, 0), 0);
    std::vector<std::string> args = {"--watch", own, "--json", "-q", "--settle", "0.3"};
    args.insert(args.end(), mode.begin(), mode.end());
    Watcher watcher(args, scratch.path());
    ASSERT_EQ(FilesOf(watcher.Records(1, 20)), std::set<std::string>{PicturePath(own, 0)})
        << watcher.Errors();
    WritePicture(PicturePath(own, 1), 1);
    ASSERT_EQ(FilesOf(watcher.Records(1, 20)), std::set<std::string>{PicturePath(own, 1)})
        << watcher.Errors();
    // At 0.3 s a round this covers about four rounds, in each of which a watcher that forgot what
    // it had reported would repeat both pictures.
    EXPECT_TRUE(watcher.Records(1, 1.2).empty());
    EXPECT_EQ(watcher.Stop(), 0);
  }
}

TEST_F(Watch, ExecRunsItsCommandWithoutAShellBoundedAndOnlyForFireWhenAsked) {
  fs::create_directories(folder);
  const std::string log = scratch / "hook.log";
  // Each running hook keeps a file here named by its shell's process id, so counting the files
  // counts the hooks alive. The sleep in the script makes them overlap long enough to be counted.
  const std::string running = scratch / "running";
  fs::create_directories(running);
  const std::string hook = scratch / "hook.sh";
  // The hook logs what it was told and how many hooks run at once; $1 is a fixed argument.
  WriteBytes(hook,
             "#!/bin/sh\n"
             "touch \"" +
                 running +
                 "/$$\"\n"
                 "n=$(ls \"" +
                 running +
                 "\" | wc -l)\n"
                 "printf '%s|%s|%s|%s|%s\\n' \"$TARQUEL_FILE\" \"$TARQUEL_FIRE\" "
                 "\"$TARQUEL_COLOR_MEASURE\" \"$1\" \"$n\" >> \"" +
                 log +
                 "\"\n"
                 "sleep 0.2\n"
                 "rm \"" +
                 running +
                 "/$$\"\n"
                 "case \"$TARQUEL_FILE\" in *fail*) exit 3;; esac\n");
  fs::permissions(hook, fs::perms::owner_all);
  // Passed through a shell, this would create a file pwned-arg. Passed as it stands, it arrives in
  // the log unchanged as $1.
  const std::string hostileArg = "$(touch pwned-arg); rm -rf x";
  Watcher watcher(Args({"--exec", hook, "--exec-arg", hostileArg, "--exec-jobs", "2"}),
                  scratch.path());
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    // The name holds a semicolon, a command substitution and backticks, each of which would act in
    // a shell. Number 1 also holds "fail", on which the hook exits with status 3.
    files.push_back(folder + "/a;$(touch pwned-" + std::to_string(i) + ") `touch x`" +
                    (i == 1 ? "fail" : "") + std::to_string(i) + ".png");
    WritePicture(files.back(), i);
  }
  const std::vector<json> records = watcher.Records(files.size(), 20);
  ASSERT_EQ(records.size(), files.size()) << watcher.Errors();
  // The log is read only after the exit and must then hold a line for each file, so the watcher
  // may not leave while hooks are still waiting or running.
  EXPECT_EQ(watcher.Stop(), 0);

  std::map<std::string, std::vector<std::string>> logged;
  int mostAtOnce = 0;
  for (const std::string& line : SplitLines(ReadBytes(log))) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splitting at bars works because neither the file names nor the fixed argument contain one;
    // the check for five fields would catch it otherwise.
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      fields.push_back(line.substr(start, bar - start));
    }
    fields.push_back(line.substr(start));
    ASSERT_EQ(fields.size(), 5u) << line;
    mostAtOnce = std::max(mostAtOnce, std::stoi(fields[4]));
    logged[fields[0]] = fields;
  }
  ASSERT_EQ(logged.size(), files.size()) << ReadBytes(log);
  for (const json& record : records) {
    const std::vector<std::string>& fields = logged[record.at("file")];
    ASSERT_EQ(fields.size(), 5u) << record.dump();
    EXPECT_EQ(fields[1], record.at("fire").get<bool>() ? "1" : "0");
    EXPECT_EQ(fields[2], std::to_string(record.at("color_measure").get<int>()));
    EXPECT_EQ(fields[3], hostileArg);
  }
  EXPECT_LE(mostAtOnce, 2);
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    // The watcher's working folder is the scratch folder, so a relative touch in a command that
    // did run would leave its file in this tree. The pictures themselves hold "pwned" only in the
    // middle of their names.
    EXPECT_FALSE(entry.path().filename().string().starts_with("pwned"))
        << entry.path() << ": a name or argument ran as a command";
    EXPECT_NE(entry.path().filename().string(), "x");
  }
  EXPECT_NE(watcher.Errors().find("fail1.png exited with status 3"), std::string::npos)
      << watcher.Errors();

  // --exec-on fire: the hook runs for positive verdicts only.
  fs::remove(log);
  Watcher onFire(Args({"--exec", hook, "--exec-on", "fire"}), scratch.path());
  ASSERT_EQ(onFire.Records(files.size(), 20).size(), files.size()) << onFire.Errors();
  EXPECT_EQ(onFire.Stop(), 0);
  std::set<std::string> fired;
  for (const std::string& line : SplitLines(ReadBytes(log))) {
    fired.insert(line.substr(0, line.find('|')));
  }
  std::set<std::string> fireFiles;
  // The first watcher's verdicts serve as the measure: the same six files lie in the folder, and
  // without a store the second watcher analyses them afresh.
  for (const json& record : records) {
    if (record.at("fire").get<bool>()) {
      fireFiles.insert(record.at("file").get<std::string>());
    }
  }
  // With no fire among the pictures, two empty sets would compare equal and the test would prove
  // nothing.
  EXPECT_FALSE(fireFiles.empty());
  EXPECT_EQ(fired, fireFiles);
}

// Each record's error, or its verdict ("fire", "no fire"), by file.
std::map<std::string, std::string> OutcomesOf(const std::vector<json>& records) {
  std::map<std::string, std::string> outcomes;
  for (const json& record : records) {
    // The error has to be looked for first, since at() would throw if a record with an error
    // carried no verdict.
    outcomes[record.at("file").get<std::string>()] = record.contains("error")
                                                         ? record.at("error").get<std::string>()
                                                     : record.at("fire").get<bool>() ? "fire"
                                                                                     : "no fire";
  }
  return outcomes;
}

TEST_F(Watch, LinksArrivingAreRefusedWithTheirReasonAndFollowedOnlyInsideWhenAsked) {
  const std::string secret = scratch / "private";
  // An even number draws a flame, while the picture inside the folder is a ramp. Following a link
  // to this one would therefore show as "fire".
  WritePicture(secret + "/flame.png", 0);
  fs::permissions(secret, fs::perms::owner_all);
  WritePicture(PicturePath(folder, 1), 1);
  const std::string notFollowed = "symbolic link not followed";
  const std::string outside = "symbolic link leads outside the root folder";
  {
    Watcher watcher(Args({"--store", store}), scratch.path());
    // Waiting for this record shows that the watch is up and running before any link is made, so
    // the links come as arrivals.
    ASSERT_EQ(watcher.Records(1, 20).size(), 1u) << watcher.Errors();
    // Each arrives as a new name (IN_CREATE), as an uploader's symlink would.
    fs::create_symlink(secret + "/flame.png", folder + "/absolute.png");
    fs::create_symlink("../private/flame.png", folder + "/relative.png");
    fs::create_symlink("p1.png", folder + "/inside.png");
    const std::vector<json> records = watcher.Records(3, 20);
    // Without --follow-links the target does not matter: inside.png leads to a file of the same
    // folder and is refused like the other two.
    EXPECT_EQ(OutcomesOf(records), (std::map<std::string, std::string>{
                                       {folder + "/absolute.png", notFollowed},
                                       {folder + "/relative.png", notFollowed},
                                       {folder + "/inside.png", notFollowed},
                                   }))
        << watcher.Errors();
    EXPECT_TRUE(watcher.Records(1, 1.5).empty()) << "a refused link is reported once";
    EXPECT_EQ(watcher.Stop(), 0);
  }
  // Found by the listing at the start, with links followed: inside the folder only.
  Watcher watcher(Args({"--follow-links", "--store", store}), scratch.path());
  // Four records although the store has seen this folder before: the refusals of the first watcher
  // must not stand in for an answer now that links are followed. inside.png gets the verdict of
  // p1.png, under its own name.
  EXPECT_EQ(OutcomesOf(watcher.Records(4, 20)), (std::map<std::string, std::string>{
                                                    {folder + "/absolute.png", outside},
                                                    {folder + "/relative.png", outside},
                                                    {folder + "/inside.png", "no fire"},
                                                    {PicturePath(folder, 1), "no fire"},
                                                }))
      << watcher.Errors();
  EXPECT_EQ(watcher.Stop(), 0);
}

// Sets variables for the processes started while it lives (a watcher inherits them), and
// takes them away again.
class ScopedVariables {
 public:
  // To be declared before the watcher, which gets its environment when it is forked; what is set
  // later doesn't reach it.
  explicit ScopedVariables(std::vector<std::pair<std::string, std::string>> variables)
      : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : variables_) {
      ::unsetenv(name.c_str());
    }
  }
  // The first copy to be destroyed would unset the variables while the other still stands for
  // them.
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

// The variables of one `env` listing, by name.
std::map<std::string, std::string> VariablesOf(const std::string& listing) {
  std::map<std::string, std::string> variables;
  for (const std::string& line : SplitLines(listing)) {
    // Only the first equals sign divides, so a value may hold more of them. A line without one,
    // such as the rest of a value with a line break in it, is passed over.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return variables;
}

TEST_F(Watch, TheHookSeesTheAllowedVariablesAndThoseNamedButNoSecretOfTheWatcher) {
  fs::create_directories(folder);
  WritePicture(PicturePath(folder, 0), 0);
  const std::string listing = scratch / "hook.env";
  const std::string hook = scratch / "hook.sh";
  // The listing gets its final name by mv once it is complete, so the loop below, which waits for
  // that name to exist, cannot find half a listing.
  WriteBytes(hook, "#!/bin/sh\nenv > \"" + listing + ".part\"\nmv \"" + listing + ".part\" \"" +
                       listing + "\"\n");
  fs::permissions(hook, fs::perms::owner_all);
  // Covers each way a variable may go: two that must be held back, one passed by request, some
  // allowed by name or prefix, and a TARQUEL_FILE from outside that must give way to the watcher's
  // own.
  const ScopedVariables variables({{"SECRET_TOKEN", "hunter2"},
                                   {"AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI"},
                                   {"EXTRA_SETTING", "passed on"},
                                   {"LC_TIME", "C.UTF-8"},
                                   {"TZ", "Europe/Rome"},
                                   {"TARQUEL_SITE", "gate 3"},
                                   {"TARQUEL_FILE", "set by the watcher's caller"}});
  Watcher watcher(
      Args({"--exec", hook, "--exec-env", "EXTRA_SETTING", "--exec-env", "NOT_SET_ANYWHERE"}),
      scratch.path());
  ASSERT_EQ(watcher.Records(1, 20).size(), 1u) << watcher.Errors();
  // At most 2000 waits of 5 ms, so 10 seconds. The record can reach this test before the hook has
  // run, hence the wait.
  for (int tries = 0; tries < 2000 && !fs::exists(listing); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(watcher.Stop(), 0) << watcher.Errors();
  const std::map<std::string, std::string> seen = VariablesOf(ReadBytes(listing));
  ASSERT_FALSE(seen.empty()) << "the hook never ran";
  EXPECT_FALSE(seen.contains("SECRET_TOKEN"));
  EXPECT_FALSE(seen.contains("AWS_SECRET_ACCESS_KEY"));
  // Naming a variable that isn't set must leave it out altogether, not hand the hook an empty one.
  EXPECT_FALSE(seen.contains("NOT_SET_ANYWHERE"));
  // Looks through the whole listing, so the value is found under whatever name it might have been
  // passed.
  EXPECT_EQ(ReadBytes(listing).find("hunter2"), std::string::npos);
  const std::map<std::string, std::string> expected = {
      {"EXTRA_SETTING", "passed on"}, {"LC_TIME", "C.UTF-8"},
      {"TZ", "Europe/Rome"},          {"TARQUEL_SITE", "gate 3"},
      {"PATH", ::getenv("PATH")},     {"TARQUEL_FILE", PicturePath(folder, 0)},
      {"TARQUEL_FIRE", "1"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(seen.contains(name) ? seen.at(name) : "(unset)", value) << name;
  }
  // The reverse of the check above: whatever reached the hook must be on the list, including
  // variables of the machine running the test that nobody thought of here.
  for (const auto& [name, value] : seen) {
    const bool allowed = name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" ||
                         name.starts_with("LC_") || name.starts_with("TARQUEL_") ||
                         name == "EXTRA_SETTING" || name == "PWD" || name == "SHLVL" ||
                         name == "_" || name == "OLDPWD";  // the last four the shell sets itself
    EXPECT_TRUE(allowed) << name << " reached the hook";
  }
  // The option takes a bare name, so an assignment is a usage error; so is naming a variable, as
  // below, with no hook to receive it.
  EXPECT_EQ(RunTool({"--watch", folder, "--exec", hook, "--exec-env", "A=B"}).status, 2);
  EXPECT_EQ(RunTool({"--watch", folder, "--exec-env", "EXTRA_SETTING"}).status, 2);
}

// The raw bytes of the hostile names below that would drive a terminal: ESC, BEL, U+009B.
bool HoldsRawControl(const std::string& text) {
  // Newlines are left out on purpose: the messages are checked as one text, and each ends with
  // one.
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos ||
         text.find("\xC2\x9B") != std::string::npos;
}

TEST_F(Watch, NamesInEveryMessageOfTheWatchAndItsHookReachTheTerminalEscaped) {
  // OSC 0 would set the terminal's title, OSC 52 its clipboard, U+009B is CSI.
  const std::string hostile = scratch / "drop\x1b]0;owned\x07";
  const std::string fire = hostile + "/fire\x1b]52;c;cHduZWQ=\x07.png";
  // The literal is split because a hexadecimal escape takes in every hex digit after it: written
  // in one piece, \x9B would swallow the 2 of "2J".
  const std::string junk = hostile +
                           "/junk\xC2\x9B"
                           "2J.png";
  WritePicture(fire, 0);
  WriteBytes(junk, "no picture");
  const std::string shown = scratch / "drop\\x1b]0;owned\\x07";
  const std::string hook = scratch / "fails.sh";
  WriteBytes(hook, "#!/bin/sh\nexit 3\n");
  fs::permissions(hook, fs::perms::owner_all);
  {
    Watcher watcher({"--watch", hostile, "--settle", "0.3", "--exec", hook}, scratch.path());
    // Lines and not Records, since this watcher prints plain text. One line is all there is: the
    // broken picture is reported among the messages.
    const std::vector<std::string> lines = watcher.Lines(1, 20);
    ASSERT_EQ(lines.size(), 1u) << watcher.Errors();
    EXPECT_FALSE(HoldsRawControl(lines[0])) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(shown + "/fire\\x1b]52;c;cHduZWQ=\\x07.png")) << lines[0];
    // The hooks may run at once, each message said when its hook is reaped: in either order.
    watcher.ErrorsOnceTheyHold("fire\\x1b]52;c;cHduZWQ=\\x07.png exited with status 3", 20);
    // The earlier wait has already seen the other hook's message, and the file only grows, so what
    // is returned here holds both, whichever came first.
    const std::string errors =
        watcher.ErrorsOnceTheyHold("junk\\xc2\\x9b2J.png exited with status 3", 20);
    EXPECT_EQ(watcher.Stop(), 0);
    EXPECT_FALSE(HoldsRawControl(errors)) << errors;
    for (const std::string& message :
         {"tarquel-scan: watching " + shown + "\n",
          "tarquel-scan: " + shown + "/junk\\xc2\\x9b2J.png: not an image\n",
          "tarquel-scan: --exec: '" + hook + "' for " + shown +
              "/fire\\x1b]52;c;cHduZWQ=\\x07.png exited with status 3\n",
          "tarquel-scan: --exec: '" + hook + "' for " + shown +
              "/junk\\xc2\\x9b2J.png exited with status 3\n"}) {
      EXPECT_NE(errors.find(message), std::string::npos) << message << " in\n" << errors;
    }
  }
  {
    // Nothing is ever created under this name, so the hook can't start. The name carries control
    // characters of its own, to test that the command is escaped as well as the file.
    const std::string missing = scratch / "no\x1b]52;c;eA==\x07hook";
    Watcher watcher({"--watch", hostile, "-q", "--json", "--settle", "0.3", "--exec", missing},
                    scratch.path());
    // A hook that can't be started takes nothing from the output: both files still get their
    // records.
    ASSERT_EQ(watcher.Records(2, 20).size(), 2u) << watcher.Errors();
    const std::string errors = watcher.ErrorsOnceTheyHold("junk", 20);
    EXPECT_EQ(watcher.Stop(), 0);
    EXPECT_FALSE(HoldsRawControl(errors)) << errors;
    EXPECT_NE(errors.find("tarquel-scan: --exec: cannot start '" +
                          (scratch / "no\\x1b]52;c;eA==\\x07hook") + "' for " + shown +
                          "/junk\\xc2\\x9b2J.png: No such file or directory\n"),
              std::string::npos)
        << errors;
  }
  // A file in place of the folder is refused at the start, and this early message has to escape
  // the name too.
  const ToolRun notAFolder = RunTool({"--watch", fire, "-q"});
  EXPECT_EQ(notAFolder.status, 2);
  EXPECT_EQ(notAFolder.err, "tarquel-scan: --watch: cannot watch '" + shown +
                                "/fire\\x1b]52;c;cHduZWQ=\\x07.png': not a folder\n");
}

TEST_F(Watch, AMissingFolderOrExtraPathsAreUsageErrors) {
  const ToolRun missing = RunTool({"--watch", scratch / "nowhere", "-q"});
  EXPECT_EQ(missing.status, 2);
  // Only the part that names the folder is checked; the reason after it is left open.
  EXPECT_NE(missing.err.find("cannot watch '" + scratch / "nowhere" + "'"), std::string::npos)
      << missing.err;
  // A file is no folder, and says so: no stale "No such file or directory".
  const std::string file = scratch / "picture.png";
  WritePng(file, Ramp());
  const ToolRun notAFolder = RunTool({"--watch", file, "-q"});
  EXPECT_EQ(notAFolder.status, 2);
  EXPECT_EQ(notAFolder.err, "tarquel-scan: --watch: cannot watch '" + file + "': not a folder\n");
  // From here on the folder exists, so each refusal below must come from the arguments: a second
  // path, --save-mask with a watch, --exec-on without a watch, and a value that --exec-on doesn't
  // know.
  fs::create_directories(folder);
  EXPECT_EQ(RunTool({"--watch", folder, folder}).status, 2);
  EXPECT_EQ(RunTool({"--watch", folder, "--save-mask", scratch / "masks"}).status, 2);
  EXPECT_EQ(RunTool({"--exec-on", "fire", folder}).status, 2);
  EXPECT_EQ(RunTool({"--watch", folder, "--exec-on", "smoke", "--exec", "true"}).status, 2);
}

// The CSV header is the watch's first write: when it fails, the watch ends at once (exit 1) with
// the reason, as a failed record does, rather than watching on with nowhere to write.
TEST_F(Watch, AHeaderThatCannotBeWrittenEndsTheWatch) {
  fs::create_directories(folder);
  ToolSetup setup;
  setup.args = {"--watch", folder, "--csv", "-q"};
  setup.fileSizeLimit = 100;  // the header is longer; the message, on its own file, is not
  // A watcher that carried on after the failed write would never end by itself, so this bounds the
  // test.
  setup.timeLimitSeconds = 20;
  const ToolRun run = RunTool(setup);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "tarquel-scan: cannot write the output: File too large\n");
}

TEST(UploadCheck, TemporaryNames) {
  // The cases mark the edges: case is ignored, ".part" counts only at the very end, so a.part.jpg
  // is an ordinary name, and "in" needs a dot on both sides, which in.a.jpg and a.jpg.in lack.
  const std::pair<const char*, bool> cases[] = {
      {".a.jpg", true},       {"a.jpg.part", true},  {"a.JPG.PART", true}, {"a.tmp", true},
      {"a.crdownload", true}, {".in.a.jpg.", true},  {"x.in.y.jpg", true}, {"a.jpg", false},
      {"in.a.jpg", false},    {"a.part.jpg", false}, {"a.jpg.in", false},
  };
  for (const auto& [name, temporary] : cases) {
    EXPECT_EQ(IsTemporaryUploadName(name), temporary) << name;
  }
}

TEST(UploadCheck, EndMarkersOfJpegAndPng) {
  const ScratchFolder scratch;
  WriteJpeg(scratch / "a.jpg", Ramp());
  WritePng(scratch / "a.png", Ramp());
  const std::string jpeg = ReadBytes(scratch / "a.jpg");
  const std::string png = ReadBytes(scratch / "a.png");
  const std::string zeros(100, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    UploadState state;
  };
  // Padding after the end marker is accepted, other bytes are not. Text and an empty file count as
  // complete because they don't begin like a picture that was cut off; the decoder is left to
  // refuse them.
  const std::vector<Case> cases = {
      {"whole JPEG", jpeg, UploadState::kComplete},
      {"JPEG with zero padding", jpeg + zeros, UploadState::kComplete},
      {"JPEG with FF padding", jpeg + std::string(7, '\xFF'), UploadState::kComplete},
      {"JPEG cut short", jpeg.substr(0, jpeg.size() - 1), UploadState::kIncomplete},
      {"JPEG half there", jpeg.substr(0, jpeg.size() / 2), UploadState::kIncomplete},
      {"JPEG with junk after", jpeg + "junk", UploadState::kIncomplete},
      {"just the JPEG start", jpeg.substr(0, 3), UploadState::kIncomplete},
      {"whole PNG", png, UploadState::kComplete},
      {"PNG with zero padding", png + zeros, UploadState::kComplete},
      {"PNG cut short", png.substr(0, png.size() - 1), UploadState::kIncomplete},
      {"PNG half there", png.substr(0, png.size() / 2), UploadState::kIncomplete},
      {"neither", "plain text, no picture", UploadState::kComplete},
      {"empty", "", UploadState::kComplete},
  };
  for (const Case& c : cases) {
    WriteBytes(scratch / "f", c.bytes);
    EXPECT_EQ(CheckUpload(scratch / "f"), c.state) << c.name;
  }
  // A file that can't be read is a state of its own, so that it is taken neither for a finished
  // upload nor for one to wait for.
  EXPECT_EQ(CheckUpload(scratch / "missing"), UploadState::kUnreadable);
}

// An interlaced PNG of stripes, full of edges: slow to decode and analyse for its size.
void WriteStripes(const std::string& path, uint32_t width, uint32_t height) {
  tarquel::testing::intake::WriteInterlacedPng(
      path, width, height,
      [width](uint32_t y, uint8_t* samples) {
        for (uint32_t x = 0; x < width; ++x) {
          // Squares of 3 by 3 pixels: in the first three rows columns 0 to 2 get 20 and columns 3
          // to 5 get 200, and the next three rows swap them.
          samples[x] = ((x / 3 + y / 3) & 1) != 0 ? 200 : 20;
        }
      },
      1);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Three slow uploads, then a fire photo: its record comes first, within the settle time and
// its own analysis time (as the tool alone takes for it, plus a second for a loaded machine),
// in the worker and in-process. The slow ones are the 194 KB interlaced PNGs declaring 10^8
// pixels (refused as too costly) and pictures within the bound that take a while.
TEST_F(Watch, AFirePhotoIsNeverHeldBackBySlowUploadsBeforeIt) {
  const std::string fire = scratch / "fire.png";
  WritePng(fire, Flame(kFire));
  // Timed on the machine at hand, so the limit below grows with a slow build or computer instead
  // of being a fixed guess.
  const Clock::time_point alone = Clock::now();
  ASSERT_EQ(RunTool({"-q", fire}).status, 0);
  const double ownSeconds = SecondsSince(alone);
  constexpr double kSettle = 0.3;  // as Args gives it
  // 10000 × 10000 is the 10^8 pixels to be refused; the 5000 × 4000 of the next one is 2 × 10^7,
  // which is decoded but takes its time.
  WriteStripes(scratch / "costly.png", 10000, 10000);
  WriteStripes(scratch / "slow.png", 5000, 4000);
  for (const char* mode : {"--sandbox", "--no-sandbox"}) {
    for (const char* slow : {"costly.png", "slow.png"}) {
      SCOPED_TRACE(std::string(mode) + " " + slow);
      fs::remove_all(folder);
      fs::create_directories(folder);
      // A single thread makes the test sharp: a slow picture analysed first would hold up
      // everything behind it. The timeout of 0 lets the slow pictures finish, as their records
      // must come without an error.
      Watcher watcher(Args({"--threads", "1", "--picture-timeout", "0", mode}), scratch.path());
      for (int i = 0; i < 3; ++i) {
        fs::copy_file(scratch / slow, folder + "/slow-" + std::to_string(i) + ".png");
      }
      // Copied last, so a watcher that worked in order of arrival would reach it only after all
      // three slow ones.
      fs::copy_file(fire, folder + "/fire.png");
      const Clock::time_point written = Clock::now();
      // The records in the order they come, until the fire photo's.
      std::vector<json> rest;
      std::optional<json> fireRecord;
      double waited = 0;
      while (!fireRecord) {
        // The 60 seconds only keep a stuck watcher from hanging the test; the limit that counts is
        // checked on waited.
        const std::vector<json> next = watcher.Records(1, 60);
        ASSERT_EQ(next.size(), 1u) << watcher.Errors();
        if (next[0].at("file") == folder + "/fire.png") {
          // Taken when the record is read, so it holds the settling, the analysis and the way
          // through the pipe.
          waited = SecondsSince(written);
          fireRecord = next[0];
        } else {
          rest.push_back(next[0]);
        }
      }
      EXPECT_EQ(fireRecord->value("fire", false), true) << fireRecord->dump();
      EXPECT_LE(waited, kSettle + ownSeconds + 1.0);
      if (std::string(slow) == "slow.png") {
        // The costly pictures may come first, since refusing them takes next to no work, so this
        // is asked of the slow ones only.
        EXPECT_TRUE(rest.empty()) << "the slow pictures' records come after the fire photo's";
      }
      // Asks just for what is missing. If all three came before the fire photo the count is 0, and
      // Records returns at once without reading.
      const std::vector<json> more = watcher.Records(3 - rest.size(), 60);
      rest.insert(rest.end(), more.begin(), more.end());
      ASSERT_EQ(rest.size(), 3u) << watcher.Errors();
      for (const json& record : rest) {
        if (std::string(slow) == "costly.png") {
          EXPECT_EQ(record.value("error", ""),
                    "too costly to decode: 10000 × 10000 pixels × 7 interlaced passes");
        } else {
          EXPECT_FALSE(record.contains("error")) << record.dump();
        }
      }
      EXPECT_EQ(watcher.Stop(), 0);
    }
  }
}

// A picture over its time, and one that crashes its decoder, get error records of their own;
// the next upload is analysed as ever. In-process the crash seam is not armed.
TEST_F(Watch, OverduePicturesAndCrashedWorkersCostOnlyTheirOwnRecords) {
  using namespace tarquel::testing::intake;
  WriteStripes(scratch / "slow.png", 5000, 4000);
  // A small valid JPEG whose comment segment sets off the crash. Where the seam doesn't act, it is
  // an ordinary picture and must be analysed without an error.
  Bytes crash = Jpeg(Paint(64, 48, [](int32_t x, int32_t) { return MakeArgb(255, x, 9, 9); }));
  crash = WithSegments(crash, Comment(kDecoderCrashComment));
  for (const char* mode : {"--sandbox", "--no-sandbox"}) {
    SCOPED_TRACE(mode);
    const bool sandbox = std::string(mode) == "--sandbox";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The limit of 0.1 s is far too short for the 2 × 10^7 pixels of slow.png, yet leaves room for
    // the two small pictures.
    Watcher watcher(Args({"--picture-timeout", "0.1", mode}), scratch.path());
    fs::copy_file(scratch / "slow.png", folder + "/slow.png");
    WriteBytes(folder + "/crash.jpg", std::string(crash.begin(), crash.end()));
    const std::vector<json> first = watcher.Records(2, 60);
    ASSERT_EQ(first.size(), 2u) << watcher.Errors();
    // Written only after both failures have been reported, so its record shows that the watcher
    // still works after them.
    WritePng(folder + "/fire.png", Flame(kFire));
    const std::vector<json> then = watcher.Records(1, 60);
    ASSERT_EQ(then.size(), 1u) << watcher.Errors();
    std::map<std::string, json> records;
    for (const json& record : {first[0], first[1], then[0]}) {
      records[record.at("file").get<std::string>()] = record;
    }
    EXPECT_EQ(records[folder + "/slow.png"].value("error", ""), "took longer than 0.1 s");
    const std::string crashed = records[folder + "/crash.jpg"].value("error", "");
    // The crash needs both a worker process to die in and a build that contains the seam; in any
    // other case the picture gets its normal record.
    if (sandbox && TestSeamsCompiled()) {
      EXPECT_TRUE(crashed.starts_with("the decoding worker failed: ")) << crashed;
    } else {
      EXPECT_EQ(crashed, "");
    }
    // An error record has no verdict, and the default of false turns that into a plain failure
    // here instead of an exception.
    EXPECT_EQ(records[folder + "/fire.png"].value("fire", false), true);
    EXPECT_EQ(watcher.Stop(), 0);
  }
}

}  // namespace
}  // namespace tarquel::scan
