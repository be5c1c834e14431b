/*
 * Checks the folder search and the CI switch through the overloads that take parameters, so the
 * results do not depend on the environment of the machine. The search tests build real folder
 * trees under a fresh temporary folder and compare the folder found with the one expected.
 */
#include "tests/support/SharedPhotos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarquel::testing {
namespace {

namespace fs = std::filesystem;

// A scratch folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarquel-photos-XXXXXX").string();
    // mkdtemp writes the generated name over the XXXXXX in the buffer, so the pattern must be a
    // writable string and holds the real path afterwards. On failure path_ stays empty, which the
    // table test asserts against before it creates anything.
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchFolder() {
    // With an error_code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Layouts of a scratch folder: the source tree is always <scratch>/wt/repo.
struct LayoutRow {
  const char* name;
  std::vector<const char*> folders;  // made under the scratch folder
  const char* overrideFolder;        // $TARQUEL_PHOTOS relative to the scratch folder, or null
  const char* expected;              // relative to the scratch folder; null: nothing found
};

TEST(FindSharedPhotos, SearchesTheOverrideThenBesideTheCloneThenBesideTheWorktrees) {
  // The last two rows keep a valid folder beside the clone, which shows that an override, found or
  // not, stops the search there. In the "neither" row the parent folder exists but photos does
  // not.
  const LayoutRow rows[] = {
      {"beside the clone", {"wt/repo", "wt/shared/data/photos"}, nullptr, "wt/shared/data/photos"},
      {"beside the worktrees", {"wt/repo", "shared/data/photos"}, nullptr, "shared/data/photos"},
      {"both: the nearer wins",
       {"wt/repo", "wt/shared/data/photos", "shared/data/photos"},
       nullptr,
       "wt/shared/data/photos"},
      {"neither", {"wt/repo", "wt/shared/data"}, nullptr, nullptr},
      {"the override wins", {"wt/repo", "wt/shared/data/photos", "mine"}, "mine", "mine"},
      {"a missing override finds nothing", {"wt/repo", "wt/shared/data/photos"}, "gone", nullptr},
  };
  for (const LayoutRow& row : rows) {
    // A new scratch folder for each row keeps one layout from satisfying the next.
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const char* folder : row.folders) {
      fs::create_directories(scratch.path() / folder);
    }
    // Held in a named string because the pointer from c_str() must stay valid during the call
    // below.
    const std::string overrideFolder =
        row.overrideFolder ? (scratch.path() / row.overrideFolder).string() : "";
    const auto found = FindSharedPhotos(row.overrideFolder ? overrideFolder.c_str() : nullptr,
                                        scratch.path() / "wt/repo");
    if (row.expected == nullptr) {
      EXPECT_FALSE(found.has_value()) << row.name << ": found " << found.value_or("");
    } else {
      ASSERT_TRUE(found.has_value()) << row.name;
      // equivalent() compares the folders on disk, not their spelling, so a symbolic link in the
      // temporary path does no harm.
      EXPECT_TRUE(fs::equivalent(*found, scratch.path() / row.expected))
          << row.name << ": found " << *found;
    }
  }
}

TEST(FindSharedPhotos, IgnoresAFileWhereTheFolderShouldBe) {
  const ScratchFolder scratch;
  fs::create_directories(scratch.path() / "wt/repo");
  fs::create_directories(scratch.path() / "wt/shared/data");
  // The farther candidate is a real folder, so the search must step over the file at the nearer
  // one and go on, not stop with nothing.
  fs::create_directories(scratch.path() / "shared/data/photos");
  { std::ofstream(scratch.path() / "wt/shared/data/photos") << "not a folder"; }
  const auto found = FindSharedPhotos(nullptr, scratch.path() / "wt/repo");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, scratch.path() / "shared/data/photos")) << *found;
}

TEST(SharedPhotosRequired, HoldsUnderContinuousIntegrationOnly) {
  const struct {
    const char* ci;
    bool required;
  } rows[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"true", true}, {"1", true},
  };
  for (const auto& row : rows) {
    // Null is replaced before printing, since streaming a null char pointer is undefined.
    EXPECT_EQ(SharedPhotosRequired(row.ci), row.required) << (row.ci ? row.ci : "(unset)");
  }
}

}  // namespace
}  // namespace tarquel::testing
