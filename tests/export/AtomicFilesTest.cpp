// Saved names and the outputs that appear only when complete.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <iterator>

#include "export/AtomicOutput.h"
#include "export/OutputNames.h"
#include "export/SaveTargets.h"
#include "tests/support/ScanTestSupport.h"

namespace tarquel::scan {
namespace {

using namespace tarquel::scan::testing;
using namespace tarquel::exports;

// Pins down how output files are named and how they come into being. The naming checks are pure
// string calls, while the AtomicOutput one works in a scratch folder: bytes go to a hidden
// temporary file beside the target, and Commit puts them under the real name.
// IsTemporaryOutputName ties the two together, since it must recognise the very name that Open
// chose.
TEST(AssignOutputStems, RepeatedStemsCountUpInInputOrder) {
  const std::vector<std::string> paths = {"a/x.png",   "b/x.jpg",     "x-1.png",     "c/x.png",
                                          "d/a.b.jpg", "noextension", ".hidden.png", "dir/"};
  // b/x.jpg already took x-1, so the third path, literally x-1, has to become x-1-1, and c/x.png
  // goes on to x-2.
  const std::vector<std::string> expected = {"x",   "x-1",         "x-1-1",   "x-2",
                                             "a.b", "noextension", ".hidden", "picture"};
  EXPECT_EQ(AssignOutputStems(paths), expected);
}

TEST(AtomicOutput, TheNameAppearsOnlyOnCommitAndAnAbandonedFileIsRemoved) {
  const ScratchFolder scratch;
  const std::string path = scratch / "out.jsonl";
  WriteBytes(path, "old\n");
  {
    AtomicOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(path, error)) << error;
    std::fputs("new\n", output.stream());
    // Pushes the bytes out of the stdio buffer, so that the old content read next is not merely
    // the effect of a write still pending.
    std::fflush(output.stream());
    EXPECT_EQ(ReadBytes(path), "old\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 2u);
    const std::string temporary = names[0] == "out.jsonl" ? names[1] : names[0];
    EXPECT_TRUE(IsTemporaryOutputName(temporary)) << temporary;
    EXPECT_TRUE(output.Commit(error)) << error;
  }
  EXPECT_EQ(ReadBytes(path), "new\n");
  {
    AtomicOutput abandoned;
    std::string error;
    ASSERT_TRUE(abandoned.Open(path, error)) << error;
    // The scope ends here without Commit, so the destructor has to drop the half-written file and
    // leave the target alone.
    std::fputs("half", abandoned.stream());
  }
  EXPECT_EQ(ReadBytes(path), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);

  AtomicOutput nowhere;
  std::string error;
  EXPECT_FALSE(nowhere.Open(scratch / "missing/out.jsonl", error));
  EXPECT_TRUE(error.starts_with("cannot create '" + scratch / "missing/.out.jsonl.partial-"))
      << error;
}

TEST(IsTemporaryOutputName, MatchesOnlyTheNamesOfUnfinishedOutputs) {
  EXPECT_TRUE(IsTemporaryOutputName(".s1.jsonl.partial-a1B2c3"));
  EXPECT_FALSE(IsTemporaryOutputName("s1.jsonl.partial-a1B2c3"));
  // Four characters after the last dash instead of six: the suffix length counts too.
  EXPECT_FALSE(IsTemporaryOutputName(".s1.jsonl.partial-a1B2"));
  EXPECT_FALSE(IsTemporaryOutputName(".s1.jsonl"));
  EXPECT_FALSE(IsTemporaryOutputName("s1.jsonl"));
}

TEST(MirroredGridPath, KeepsSubfoldersAndTheExtension) {
  EXPECT_EQ(MirroredGridPath("out", "a/b/c.jpg", ".mask.png"), "out/a/b/c.jpg.mask.png");
  EXPECT_EQ(MirroredGridPath("out/", "c.png", ".edges.png"), "out/c.png.edges.png");
  EXPECT_EQ(MirroredGridPath("", "c.png", ".edges.png"), "");
}

}  // namespace
}  // namespace tarquel::scan
