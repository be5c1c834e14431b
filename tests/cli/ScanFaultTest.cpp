// Faults around tarquel-scan: hostile entries in a folder, a file that goes away between the
// listing and its opening, files and folders it may not read, and a closed standard output.
// The real binary runs in a child process with a time limit, so a hang fails the test.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarquel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Long enough for hundreds of small pictures under the sanitizers.
constexpr unsigned kRunSeconds = 120;
constexpr uid_t kNobody = 65534;

const fs::path kFlameSeed = fs::path(TARQUEL_SOURCE_DIR) / "fuzz/corpus/fuzz_decode/flame.jpg";

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The flame seed with its frame header claiming width x height.
Bytes WithClaimedSize(Bytes jpeg, uint16_t width, uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "tarquel-scan-fault-XXXXXX").string();
    path_ = ::mkdtemp(name.data());
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // Restores what a test locked, so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ScanRun {
  int status = -1;  // the exit status, or -1 when the scanner ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ScanSetup {
  std::vector<std::string> arguments;
  bool closeStandardOutput = false;
  bool asNobody = false;
  // Called once the first line of standard output has arrived.
  std::function<void()> afterFirstLine;
  // Called in the child just before the scanner starts (limits to set, say).
  std::function<void()> inChild;
};

// Runs the scanner with its standard output on a pipe (read here as it comes) or closed, and
// its standard error in a file. The child ends by SIGALRM after kRunSeconds.
ScanRun RunScanner(const ScanSetup& setup, const fs::path& scratch) {
  const fs::path errPath = scratch / "stderr.txt";
  int output[2];
  if (::pipe(output) != 0) {
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(output[0]);
    const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(errFile, 2);
    ::close(errFile);
    if (setup.closeStandardOutput) {
      ::close(1);
    } else {
      ::dup2(output[1], 1);
    }
    ::close(output[1]);
    if (setup.asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(125);
    }
    if (setup.inChild) {
      setup.inChild();
    }
    ::alarm(kRunSeconds);
    std::vector<std::string> words = {TARQUEL_SCAN_PATH};
    words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  ScanRun run;
  bool sawFirstLine = false;
  char buffer[4096];
  for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    run.out.append(buffer, static_cast<std::size_t>(count));
    if (!sawFirstLine && run.out.find('\n') != std::string::npos) {
      sawFirstLine = true;
      if (setup.afterFirstLine) {
        setup.afterFirstLine();
      }
    }
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

ScanRun RunScanner(std::vector<std::string> arguments, const fs::path& scratch) {
  ScanSetup setup;
  setup.arguments = std::move(arguments);
  return RunScanner(setup, scratch);
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    records.push_back(json::parse(line));
  }
  return records;
}

// What a record says went wrong, or "" for an analysed picture.
std::string ErrorOf(const json& record) {
  return record.value("error", std::string());
}

TEST(ScanHostileFolder, RefusesEachBadEntryByNameAndAnalysesTheRest) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "pictures";
  fs::create_directory(folder);
  const Bytes flame = ReadBytes(kFlameSeed);
  ASSERT_GT(flame.size(), 1000u) << kFlameSeed;
  WriteBytes(folder / "a-good.jpg", flame);
  WriteBytes(folder / "b-cut.jpg", Bytes(flame.begin(), flame.begin() + 1000));
  WriteBytes(folder / "c-claims-65500x65500.jpg", WithClaimedSize(flame, 65500, 65500));
  WriteBytes(folder / "d-text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
  WriteBytes(folder / "e-empty.jpg", {});
  // Entries that are not regular files are not pictures of the folder.
  ASSERT_EQ(::mkfifo((folder / "f-pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "g-zero.jpg");
  fs::create_directory(folder / "h-folder.jpg");

  const ScanRun run = RunScanner({"--json", "-q", "-j4", folder.string()}, scratch.path());
  ASSERT_EQ(run.signal, 0) << "the scanner ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> records = JsonLines(run.out);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a-good.jpg", ""},
      {"b-cut.jpg", "truncated JPEG data"},
      {"c-claims-65500x65500.jpg", "image too large: 65500 × 65500"},
      {"d-text.jpg", "not an image"},
      {"e-empty.jpg", "empty file"},
  };
  ASSERT_EQ(records.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].at("file"), (folder / expected[i].first).string());
    EXPECT_EQ(ErrorOf(records[i]), expected[i].second) << records[i].dump();
  }
  EXPECT_EQ(records[0].at("width"), 40);

  // Named on the command line they are taken, and refused without waiting on them.
  const ScanRun named = RunScanner(
      {"--json", "-q", (folder / "f-pipe.jpg").string(), (folder / "g-zero.jpg").string()},
      scratch.path());
  ASSERT_EQ(named.signal, 0) << "the scanner ended by signal " << named.signal;
  EXPECT_EQ(named.status, 1);
  const std::vector<json> special = JsonLines(named.out);
  ASSERT_EQ(special.size(), 2u) << named.out;
  EXPECT_EQ(ErrorOf(special[0]), "not a regular file");
  EXPECT_EQ(ErrorOf(special[1]), "not a regular file");
}

// The listing is over once the first record is out; with one job the last picture is opened
// hundreds of pictures later, long after it was removed.
TEST(ScanFaults, AFileRemovedAfterTheListingIsReportedAsNotFound) {
  constexpr int kPictures = 300;
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "pictures";
  fs::create_directory(folder);
  const Bytes flame = ReadBytes(kFlameSeed);
  for (int i = 0; i < kPictures; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    WriteBytes(folder / name, flame);
  }
  const fs::path last = folder / "zz-removed.jpg";
  WriteBytes(last, flame);

  ScanSetup setup;
  setup.arguments = {"--json", "-q", "-j1", folder.string()};
  setup.afterFirstLine = [&] { fs::remove(last); };
  const ScanRun run = RunScanner(setup, scratch.path());
  ASSERT_EQ(run.signal, 0) << "the scanner ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1);
  const std::vector<json> records = JsonLines(run.out);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kPictures + 1));
  for (int i = 0; i < kPictures; ++i) {
    EXPECT_EQ(ErrorOf(records[i]), "") << records[i].dump();
  }
  EXPECT_EQ(records.back().at("file"), last.string());
  EXPECT_EQ(ErrorOf(records.back()), "file not found");
}

// Permission bits do not bind root, so as root the scanner runs as nobody instead.
TEST(ScanFaults, UnreadableFileAndFolderAreReportedAndTheRestAnalysed) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "pictures";
  fs::create_directories(folder / "locked");
  const Bytes flame = ReadBytes(kFlameSeed);
  WriteBytes(folder / "locked" / "inside.jpg", flame);
  WriteBytes(folder / "readable.jpg", flame);
  WriteBytes(folder / "unreadable.jpg", flame);
  fs::permissions(folder / "unreadable.jpg", fs::perms::none);
  fs::permissions(folder / "locked", fs::perms::none);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  ScanSetup setup;
  setup.arguments = {"--json", "-q", "-r", folder.string()};
  setup.asNobody = ::geteuid() == 0;
  const ScanRun run = RunScanner(setup, scratch.path());
  if (run.status == 125 || run.status == 127) {
    GTEST_SKIP() << "cannot run the scanner as an unprivileged user here (status " << run.status
                 << ")";
  }
  ASSERT_EQ(run.signal, 0) << "the scanner ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1);
  const std::vector<json> records = JsonLines(run.out);
  ASSERT_EQ(records.size(), 3u) << run.out;
  EXPECT_EQ(records[0].at("file"), (folder / "locked").string());
  EXPECT_EQ(ErrorOf(records[0]), "cannot list folder: Permission denied");
  EXPECT_EQ(records[1].at("file"), (folder / "readable.jpg").string());
  EXPECT_EQ(ErrorOf(records[1]), "");
  EXPECT_EQ(records[2].at("file"), (folder / "unreadable.jpg").string());
  EXPECT_EQ(ErrorOf(records[2]), "permission denied");
}

bool IsWholePng(const Bytes& file) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const Bytes kEnd = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return file.size() > kSignature.size() + kEnd.size() &&
         std::equal(kSignature.begin(), kSignature.end(), file.begin()) &&
         std::equal(kEnd.begin(), kEnd.end(), file.end() - kEnd.size());
}

// With descriptor 1 closed, the next file the scanner opened would get descriptor 1, and
// records written to standard output by then would land in it: in a saved mask, from another
// thread. The race showed in most runs before the scanner kept its standard descriptors taken.
TEST(ScanFaults, ClosedStandardOutputIsNeverWrittenIntoASavedMask) {
  constexpr int kPictures = 200;
  constexpr int kAttempts = 40;
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "pictures";
  fs::create_directory(folder);
  const Bytes flame = ReadBytes(kFlameSeed);
  for (int i = 0; i < kPictures; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    WriteBytes(folder / name, flame);
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path masks = scratch.path() / ("masks" + std::to_string(attempt));
    ScanSetup setup;
    setup.arguments = {"--json", "-q", "-j8", "--save-mask", masks.string(), folder.string()};
    setup.closeStandardOutput = true;
    const ScanRun run = RunScanner(setup, scratch.path());
    ASSERT_EQ(run.signal, 0) << "the scanner ended by signal " << run.signal;
    for (const auto& entry : fs::directory_iterator(masks)) {
      ASSERT_TRUE(IsWholePng(ReadBytes(entry.path())))
          << entry.path() << " holds more than its PNG (attempt " << attempt + 1 << ")";
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A process that can start no thread (here: each thread's stack, sized by RLIMIT_STACK, does
// not fit in what RLIMIT_AS leaves) still scans, on its main thread, whatever --jobs says;
// one edge thread per picture needs none of its own. (Not under the sanitizers, whose shadow
// memory needs far more address space than this limit leaves.)
TEST(ScanFaults, WithoutAThreadToStartTheScanRunsOnItsMainThread) {
  const ScratchFolder scratch;
  const fs::path folder = scratch.path() / "pictures";
  fs::create_directory(folder);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    fs::copy_file(kFlameSeed, folder / name);
  }
  for (const char* jobs : {"1", "3"}) {
    ScanSetup setup;
    setup.arguments = {"--json", "-q", "-j", jobs, "--threads", "1", folder.string()};
    setup.inChild = [] {
      // A thread's stack is as large as RLIMIT_STACK's soft limit (as far as its hard limit
      // lets it grow), more than the address space left under RLIMIT_AS.
      rlimit stack{};
      ::getrlimit(RLIMIT_STACK, &stack);
      stack.rlim_cur = stack.rlim_max == RLIM_INFINITY ? rlim_t{1} << 30
                                                       : std::min(stack.rlim_max, rlim_t{1} << 30);
      const rlimit space{rlim_t{512} << 20, rlim_t{512} << 20};
      if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) {
        ::_exit(125);
      }
    };
    const ScanRun run = RunScanner(setup, scratch.path());
    ASSERT_EQ(run.signal, 0) << "-j " << jobs << ": ended by signal " << run.signal << ": "
                             << run.err;
    EXPECT_EQ(run.status, 0) << "-j " << jobs << ": " << run.err;
    const std::vector<json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    for (const json& record : records) {
      EXPECT_EQ(ErrorOf(record), "") << record.dump();
      EXPECT_TRUE(record.contains("color_measure")) << record.dump();
    }
  }
}
#endif

}  // namespace
}  // namespace tarquel
