// Replays the committed seeds and the regression cases of every fuzz target through the
// target's own input function, in the ordinary build, so that a fixed finding stays fixed.
// A broken invariant fails the case that broke it, with the invariant's message; a case that
// reaches no invariant at all fails too, since it would pass whatever the code did.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace tarquel::fuzz {
namespace {

struct Target {
  const char* name;
  int (*input)(const uint8_t*, std::size_t);
};

// What gtest prints for a failing case: the target's name rather than its bytes.
void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}

const Target kTargets[] = {
    {"fuzz_decode", FuzzDecodeInput},       {"fuzz_operators", FuzzOperatorsInput},
    {"fuzz_session", FuzzSessionInput},     {"fuzz_parsers", FuzzParsersInput},
    {"fuzz_multipart", FuzzMultipartInput}, {"fuzz_worker", FuzzWorkerInput},
};

std::vector<std::filesystem::path> CasesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> cases;
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename() != "README.md") {
        cases.push_back(entry.path());
      }
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct BrokenInvariant : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Broken invariants throw for the test's lifetime instead of aborting the binary.
class FuzzReplay : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    FailureHandler() = [](const char* message) { throw BrokenInvariant(message); };
    SetWorkerProgram(TARQUEL_SCAN_PATH);
  }
  void TearDown() override { FailureHandler() = nullptr; }
};

TEST_P(FuzzReplay, EverySeedAndRegressionPasses) {
  const std::filesystem::path fuzzFolder = std::filesystem::path(TARQUEL_SOURCE_DIR) / "fuzz";
  const std::vector<std::filesystem::path> seeds = CasesIn(fuzzFolder / "corpus" / GetParam().name);
  const std::vector<std::filesystem::path> regressions =
      CasesIn(fuzzFolder / "regressions" / GetParam().name);
  // Without seeds the replay would pass on nothing.
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << (fuzzFolder / "corpus" / GetParam().name);
  std::vector<std::filesystem::path> cases = seeds;
  cases.insert(cases.end(), regressions.begin(), regressions.end());
  for (const std::filesystem::path& path : cases) {
    std::fprintf(stderr, "replaying %s\n", path.c_str());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const uint64_t checksBefore = ChecksPassed();
    try {
      GetParam().input(bytes.data(), bytes.size());
    } catch (const BrokenInvariant& broken) {
      ADD_FAILURE() << path << ": " << broken.what();
      continue;
    }
    EXPECT_GT(ChecksPassed(), checksBefore) << path << " reached no invariant";
  }
}

// The replay's own seam: a broken invariant reaches the handler with its message instead of
// aborting, and a check that holds is counted.
TEST_F(FuzzReplay, ABrokenInvariantReachesTheHandlerAndAHeldOneIsCounted) {
  const uint64_t before = ChecksPassed();
  TARQUEL_FUZZ_CHECK(1 + 1 == 2, "arithmetic holds");
  EXPECT_EQ(ChecksPassed(), before + 1);
  try {
    TARQUEL_FUZZ_CHECK(1 + 1 == 3, "arithmetic is broken");
    ADD_FAILURE() << "a broken check went on";
  } catch (const BrokenInvariant& broken) {
    EXPECT_NE(std::string(broken.what()).find("arithmetic is broken"), std::string::npos)
        << broken.what();
  }
  EXPECT_EQ(ChecksPassed(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarquel::fuzz
