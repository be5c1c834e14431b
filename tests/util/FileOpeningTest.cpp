// Opening beneath a folder: the kernel's resolution (openat2) and the walk that stands in for
// it on kernels without one give the same file or the same refusal, case by case.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "util/FileOpening.h"

namespace tarquel::util {
namespace {

namespace fs = std::filesystem;

// Builds a scratch tree of files and links, then checks that OpenBeneath gives the expected file
// or errno through each resolver the kernel allows, and that OpenByRule and StatByRule keep to
// their rule's folder and link choice. Folder owns the temporary directory; the Beneath fixture
// fills it and holds a descriptor on its root, which the table of cases hands to every OpenBeneath
// call. Files are told apart by inode, so opening a link itself can't pass for opening its target.
class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "tarquel-opening-XXXXXX").string();
    // mkdtemp fills in the six X's inside name's own buffer and returns a pointer into it, so
    // path_ has to copy the text before name goes out of scope.
    path_ = ::mkdtemp(name.data());
  }
  ~Folder() {
    // The error_code overload keeps a failed removal from throwing, which inside a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would name the same directory, and the first of the two to be destroyed would remove
  // the tree under the other.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat gives a link its own inode, where stat would give its target's. A path that can't be
// examined gives 0.
ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A root R beside a file outside it, with links of every kind inside R.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(root / "a.png", "a");
    Write(root / "sub/b.png", "b");
    Write(scratch.path() / "outside.png", "secret");
    Write(scratch.path() / "elsewhere/c.png", "c");
    fs::create_symlink("a.png", root / "in.png");
    fs::create_symlink("sub/../a.png", root / "through-sub.png");
    fs::create_symlink(scratch.path() / "outside.png", root / "absolute.png");
    fs::create_symlink("../outside.png", root / "up.png");
    fs::create_symlink("loop.png", root / "loop.png");
    fs::create_directory_symlink("sub", root / "linked-sub");
    fs::create_directory_symlink(scratch.path() / "elsewhere", root / "linked-out");
    // The target is an absolute path, so with links followed it has to be refused with EXDEV like
    // absolute.png, although what it names is an open descriptor of this very process.
    fs::create_symlink("/proc/self/fd/0", root / "magic.png");
    // A plain blocking open of a FIFO for reading waits until a writer comes. The case on pipe.png
    // would hang without the O_NONBLOCK that the test passes.
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
    folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
  }
  void TearDown() override { ::close(folder); }

  Folder scratch;
  // Initialised from scratch, so it must stay declared after it.
  const fs::path root = scratch.path() / "root";
  int folder = -1;
};

TEST_F(Beneath, TheKernelAndTheWalkOpenTheSameFilesAndRefuseTheSameWays) {
  struct Case {
    const char* below;
    const char* opened;  // the file opened, below root ("" for a refusal)
    int error;           // the refusal's errno
  };
  struct Mode {
    bool followLinks;
    std::vector<Case> cases;
  };
  const std::vector<Mode> modes = {
      {false,
       {
           {"a.png", "a.png", 0},
           {"sub/b.png", "sub/b.png", 0},
           {"./sub//b.png", "sub/b.png", 0},
           {"in.png", "", ELOOP},
           {"through-sub.png", "", ELOOP},
           {"absolute.png", "", ELOOP},
           {"up.png", "", ELOOP},
           {"linked-sub/b.png", "", ELOOP},
           {"linked-out/c.png", "", ELOOP},
           {"magic.png", "", ELOOP},
           {"../outside.png", "", EXDEV},
           {"sub/../../outside.png", "", EXDEV},
           {"missing.png", "", ENOENT},
           {"a.png/x", "", ENOTDIR},
           {"pipe.png", "pipe.png", 0},  // opened without waiting; fstat tells the caller
       }},
      {true,
       {
           {"a.png", "a.png", 0},
           {"in.png", "a.png", 0},
           {"through-sub.png", "a.png", 0},
           {"sub/../a.png", "a.png", 0},
           {"linked-sub/b.png", "sub/b.png", 0},
           {"absolute.png", "", EXDEV},
           {"up.png", "", EXDEV},
           {"linked-out/c.png", "", EXDEV},
           {"magic.png", "", EXDEV},
           {"../outside.png", "", EXDEV},
           {"loop.png", "", ELOOP},
           {"missing.png", "", ENOENT},
       }},
  };
  // The walk needs nothing special from the kernel and is always tested; the kernel's resolver
  // joins it only where openat2 works.
  std::vector<BeneathResolver> resolvers = {BeneathResolver::kWalk};
  if (KernelResolvesBeneath()) {
    resolvers.push_back(BeneathResolver::kKernel);
  } else {
    std::cerr << "note: this kernel has no openat2; only the walk is tested\n";
  }
  for (const BeneathResolver resolver : resolvers) {
    SCOPED_TRACE(resolver == BeneathResolver::kKernel ? "openat2" : "walk");
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.followLinks ? "links followed" : "links not followed");
      for (const Case& c : mode.cases) {
        SCOPED_TRACE(c.below);
        errno = 0;
        const int fd = OpenBeneath(folder, c.below, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                                   mode.followLinks, resolver);
        // Saved at once, because the assertions and their messages may make calls that change
        // errno.
        const int error = errno;
        if (*c.opened == '\0') {
          EXPECT_LT(fd, 0);
          EXPECT_EQ(error, c.error) << std::strerror(error);
        } else {
          ASSERT_GE(fd, 0) << std::strerror(error);
          struct stat status {};
          ASSERT_EQ(::fstat(fd, &status), 0);
          EXPECT_EQ(status.st_ino, InodeOf(root / c.opened));
          // O_CLOEXEC is not among the flags passed in, so this holds only if OpenBeneath adds it
          // by itself.
          EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
        if (fd >= 0) {
          ::close(fd);
        }
      }
      // O_PATH: a last link not followed is opened itself, so fstat shows the link.
      const int link = OpenBeneath(folder, "in.png", O_PATH, mode.followLinks, resolver);
      ASSERT_GE(link, 0);
      struct stat status {};
      ASSERT_EQ(::fstat(link, &status), 0);
      EXPECT_EQ(S_ISLNK(status.st_mode), !mode.followLinks);
      // The inode settles which file was opened: in.png's own when links are not followed, a.png's
      // when they are.
      EXPECT_EQ(status.st_ino, InodeOf(root / (mode.followLinks ? "a.png" : "in.png")));
      ::close(link);
    }
  }
}

TEST_F(Beneath, RulesOpenByPathAsNamedOrBeneathTheirFolder) {
  struct stat status {};
  // As named: links followed, or the last one not (O_NOFOLLOW).
  EXPECT_EQ(StatByRule((root / "absolute.png").string(), {}, status), 0);
  EXPECT_EQ(status.st_ino, InodeOf(scratch.path() / "outside.png"));
  EXPECT_EQ(StatByRule((root / "absolute.png").string(), {"", "", false}, status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  errno = 0;
  EXPECT_LT(OpenByRule((root / "absolute.png").string(), {"", "", false}, O_RDONLY), 0);
  EXPECT_EQ(errno, ELOOP);
  // Beneath a folder named through a link of its own: the folder's link is the user's.
  fs::create_directory_symlink(root, scratch.path() / "root-link");
  // The path goes through root-link, yet the rules below refuse links only in the part beneath the
  // folder: sub/b.png opens even with links not followed.
  const std::string named = (scratch.path() / "root-link").string();
  const int fd = OpenByRule(named + "/sub/b.png", {named, "sub/b.png", false}, O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  errno = 0;
  // Following links is allowed here, but up.png points to ../outside.png, which is above the
  // folder, so the refusal is EXDEV and not ELOOP.
  EXPECT_LT(OpenByRule(named + "/up.png", {named, "up.png", true}, O_RDONLY), 0);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(StatByRule(named + "/in.png", {named, "in.png", false}, status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(StatByRule(named + "/in.png", {named, "in.png", true}, status), 0);
  EXPECT_EQ(status.st_ino, InodeOf(root / "a.png"));
  // StatByRule returns the errno value itself, unlike OpenByRule, which returns a negative number
  // and leaves the reason in errno.
  EXPECT_EQ(StatByRule(named + "/gone.png", {named, "gone.png", true}, status), ENOENT);
}

}  // namespace
}  // namespace tarquel::util
