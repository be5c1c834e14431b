#pragma once
// Where the shared photos are, for the tests, the benchmarks and the fuzzers (never the
// product). The folder is searched, in this order:
//   1. $TARQUEL_PHOTOS, when set (and then nothing else, so that a wrong setting shows);
//   2. <source>/../shared/data/photos, the shared folder beside the clone;
//   3. <source>/../../shared/data/photos, beside the folder of a git worktree.
// scripts/lib/photos.sh searches the same way for the scripts.

#include <filesystem>
#include <optional>
#include <string>

namespace tarquel::testing {

// The shared photos folder for this source tree, or nothing when no candidate is a folder.
std::optional<std::filesystem::path> FindSharedPhotos();

// The search itself: `overrideFolder` stands for $TARQUEL_PHOTOS (null when unset) and
// `sourceDir` for the source tree.
std::optional<std::filesystem::path> FindSharedPhotos(const char* overrideFolder,
                                                      const std::filesystem::path& sourceDir);

// Whether a test that needs the photos must fail, rather than skip, when they cannot be found:
// under continuous integration, that is when $CI is set to anything but "", "0" or "false".
bool SharedPhotosRequired();
bool SharedPhotosRequired(const char* ciValue);

// Says where the photos were looked for, for the message of a test that cannot find them.
std::string SharedPhotosNotFoundMessage();

}  // namespace tarquel::testing

// Ends the running test when the shared photos cannot be found: a failure under continuous
// integration, a skip elsewhere. For tests built with GoogleTest.
#define TARQUEL_END_TEST_WITHOUT_SHARED_PHOTOS()                         \
  do {                                                                   \
    if (::tarquel::testing::SharedPhotosRequired()) {                    \
      GTEST_FAIL() << ::tarquel::testing::SharedPhotosNotFoundMessage(); \
    }                                                                    \
    GTEST_SKIP() << ::tarquel::testing::SharedPhotosNotFoundMessage();   \
  } while (false)
