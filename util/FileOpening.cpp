#include "util/FileOpening.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace tarquel::util {

namespace {

// As many links as the kernel follows in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;
// openat2 may answer EAGAIN when a rename raced with a ".."; it is asked again this often.
constexpr int kRetries = 16;

long Openat2(int folder, const char* path, const open_how& how) {
  return ::syscall(SYS_openat2, folder, path, &how, sizeof how);
}

int KernelOpenBeneath(int folder, std::string_view below, int flags, bool followLinks) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (followLinks ? 0 : RESOLVE_NO_SYMLINKS);
  const std::string path(below);
  for (int attempt = 0;; ++attempt) {
    const long fd = Openat2(folder, path.c_str(), how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == kRetries) {
      return static_cast<int>(fd);
    }
  }
}

// Closes the descriptors of the folders walked through when the walk ends.
class FolderStack {
 public:
  explicit FolderStack(int root) : root_(root) {}
  ~FolderStack() {
    for (const int fd : owned_) {
      ::close(fd);
    }
  }
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  int top() const { return owned_.empty() ? root_ : owned_.back(); }
  void Push(int fd) { owned_.push_back(fd); }
  // Back to the folder above; false at the root, which ".." may not leave.
  bool Pop() {
    if (owned_.empty()) {
      return false;
    }
    ::close(owned_.back());
    owned_.pop_back();
    return true;
  }

 private:
  int root_;
  std::vector<int> owned_;
};

// The components of a relative path, "." and empty ones dropped, put before rest.
void PrependComponents(std::string_view path, std::deque<std::string>& rest) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  rest.insert(rest.begin(), components.begin(), components.end());
}

// The target of the link open at fd (an O_PATH descriptor of the link), or of the link name in
// folder when fd is -1; false with errno set when it cannot be read.
bool ReadLink(int fd, int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = fd >= 0 ? ::readlinkat(fd, "", buffer.data(), buffer.size())
                                : ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (got < 0) {
      return false;
    }
    if (static_cast<std::size_t>(got) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The walk: each folder opened from the one before with O_PATH | O_NOFOLLOW, so that no link
// is followed by the kernel; a link, when links are followed, is read and its target's
// components put in front of the rest, resolved from the folder it lies in; ".." goes back up
// the folders walked, never above the root.
int WalkOpenBeneath(int folder, std::string_view below, int flags, bool followLinks) {
  if (below.starts_with('/')) {
    return Fail(EXDEV);
  }
  std::deque<std::string> rest;
  PrependComponents(below, rest);
  if (rest.empty()) {
    rest.emplace_back(".");
  }
  FolderStack folders(folder);
  int links = 0;
  // A link met: its target goes in front of the rest; false with errno set when it may not.
  const auto follow = [&](int linkFd, const std::string& name) {
    std::string target;
    if (!followLinks) {
      errno = ELOOP;
      return false;
    }
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    if (!ReadLink(linkFd, folders.top(), name, target)) {
      return false;
    }
    if (target.starts_with('/')) {
      errno = EXDEV;
      return false;
    }
    PrependComponents(target, rest);
    return true;
  };
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      if (!folders.Pop()) {
        return Fail(EXDEV);
      }
      if (rest.empty()) {
        rest.emplace_back(".");
      }
      continue;
    }
    if (rest.empty()) {
      const int fd = ::openat(folders.top(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        if (errno != ELOOP || !follow(-1, name)) {
          return -1;
        }
        continue;
      }
      struct stat status {};
      if ((flags & O_PATH) != 0 && followLinks && ::fstat(fd, &status) == 0 &&
          S_ISLNK(status.st_mode)) {
        const bool followed = follow(fd, name);
        const int error = errno;
        ::close(fd);
        if (!followed) {
          return Fail(error);
        }
        continue;
      }
      return fd;
    }
    const int fd = ::openat(folders.top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      const int error = errno;
      ::close(fd);
      return Fail(error);
    }
    if (S_ISLNK(status.st_mode)) {
      const bool followed = follow(fd, name);
      const int error = errno;
      ::close(fd);
      if (!followed) {
        return Fail(error);
      }
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      ::close(fd);
      return Fail(ENOTDIR);
    }
    folders.Push(fd);
  }
  return Fail(ENOENT);  // not reached: the last component returns above
}

}  // namespace

bool KernelResolvesBeneath() {
  static const bool resolves = [] {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    const long fd = Openat2(AT_FDCWD, ".", how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    // ENOSYS: a kernel before 5.6; EPERM: a seccomp filter that refuses the call. Anything
    // else (a working folder gone) says nothing against the call itself.
    return errno != ENOSYS && errno != EPERM;
  }();
  return resolves;
}

int OpenBeneath(int folder, std::string_view below, int flags, bool followLinks,
                BeneathResolver resolver) {
  if (resolver == BeneathResolver::kAuto) {
    resolver = KernelResolvesBeneath() ? BeneathResolver::kKernel : BeneathResolver::kWalk;
  }
  return resolver == BeneathResolver::kKernel ? KernelOpenBeneath(folder, below, flags, followLinks)
                                              : WalkOpenBeneath(folder, below, flags, followLinks);
}

int OpenByRule(const std::string& path, const OpenRule& rule, int flags) {
  if (rule.beneath.empty()) {
    return ::open(path.c_str(), flags | O_CLOEXEC | (rule.followLinks ? 0 : O_NOFOLLOW));
  }
  const int folder = ::open(rule.beneath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return -1;
  }
  const int fd = OpenBeneath(folder, rule.below, flags, rule.followLinks);
  const int error = errno;
  ::close(folder);
  errno = error;
  return fd;
}

int StatByRule(const std::string& path, const OpenRule& rule, struct stat& status) {
  const int fd = OpenByRule(path, rule, O_PATH);
  if (fd < 0) {
    return errno;
  }
  const int result = ::fstat(fd, &status) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace tarquel::util
