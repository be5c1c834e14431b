// docs/ACCURACY.md is the output of scripts/accuracy.py for the current detector: it states
// the current analysis version, and the script run on the shared photos writes it again byte
// for byte.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Rules.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/SharedPhotos.h"

extern char** environ;

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;

const std::string kPagePath = std::string(TARQUEL_SOURCE_DIR) + "/docs/ACCURACY.md";

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(AccuracyPage, StatesTheCurrentAnalysisVersion) {
  const std::string page = ReadWhole(kPagePath);
  ASSERT_FALSE(page.empty()) << kPagePath << " is missing";
  const std::string stated = "\nAnalysis version: `" + std::string(kAnalysisVersion) + "`\n";
  EXPECT_NE(page.find(stated), std::string::npos)
      << kPagePath << " was made with another analysis version: rerun scripts/accuracy.py";
}

// Runs argv (no shell: the paths are passed as they are) and returns its exit status.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccuracyPage, IsWhatTheScriptWritesForTheSharedPhotos) {
  const std::optional<std::filesystem::path> photos = tarquel::testing::FindSharedPhotos();
  if (!photos) {
    TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS();
  }
  const ScratchFolder scratch;
  const std::string written = scratch / "ACCURACY.md";
  ASSERT_EQ(
      RunProgram({"python3", std::string(TARQUEL_SOURCE_DIR) + "/scripts/accuracy.py", "--scan",
                  TARQUEL_SCAN_PATH, "--photos", photos->string(), "--output", written}),
      0);
  EXPECT_EQ(ReadWhole(written), ReadWhole(kPagePath))
      << "docs/ACCURACY.md is not what scripts/accuracy.py writes now: rerun it";
}

}  // namespace
}  // namespace tarquel::scan
