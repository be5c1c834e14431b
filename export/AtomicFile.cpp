#include "export/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarquel::exports {

namespace {

std::string WriteFailure(const std::string& path, int error) {
  return "cannot write '" + path + "': " + std::system_category().message(error);
}

// The mode O_CREAT would give: 0666 less the umask. The umask is read from /proc, since the
// only other way, umask() itself, changes it for a moment under every other thread's feet.
mode_t CreationMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          mask = static_cast<mode_t>(value);
          break;
        }
      }
      std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// "." + the file's name + ".tmp." + suffix, the name cut short where it would make the whole
// longer than a file name may be (255 bytes), so a long name can still be saved.
std::string HiddenNameBeside(const std::string& path, const std::string& suffix) {
  constexpr std::size_t kLongestName = 255;
  const std::filesystem::path whole(path);
  std::string name = whole.filename().string();
  const std::size_t room = kLongestName - std::string_view(".").size() -
                           std::string_view(".tmp.").size() - suffix.size();
  if (name.size() > room) {
    name.resize(room);
  }
  return (whole.parent_path() / ("." + name + ".tmp." + suffix)).string();
}

// 0 or the errno of the first write or fsync that failed.
int WriteAndSync(int file, std::span<const unsigned char> bytes) {
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      error = count < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  // The data must be on disk before the rename makes it the file under the name; otherwise a
  // crash soon after can leave the new name on an empty file.
  if (error == 0 && ::fsync(file) != 0) {
    error = errno;
  }
  return error;
}

// Gives the unnamed file a hidden name beside path; 0 or the errno. The name is unique to the
// process and the call, so two threads saving beside each other never meet.
int LinkUnnamedFile(int file, const std::string& path, std::string& hiddenName) {
  static std::atomic<unsigned long> counter{0};
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    hiddenName = HiddenNameBeside(
        path, std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hiddenName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      const int error = errno;
      hiddenName.clear();
      return error;
    }
  }
  hiddenName.clear();
  return EEXIST;
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
  std::string hiddenName;
  int file = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode());
  int error = 0;
  if (file >= 0) {
    error = WriteAndSync(file, bytes);
    // Linked before it is closed, since /proc/self/fd names it only while it is open; the
    // data is on disk first, so even the hidden name never holds a partial file.
    if (error == 0) {
      error = LinkUnnamedFile(file, path, hiddenName);
    }
    if (::close(file) != 0 && error == 0) {
      error = errno;
    }
    if (error == ENOENT && hiddenName.empty()) {
      // No /proc to name the file by: fall back to a name from the start.
      error = 0;
      file = -1;
    } else if (error != 0) {
      if (!hiddenName.empty()) {
        ::unlink(hiddenName.c_str());
      }
      return WriteFailure(path, error);
    }
  }
  if (file < 0) {
    // No O_TMPFILE on this file system (or kernel), or no /proc: a hidden name from the start.
    hiddenName = HiddenNameBeside(path, "XXXXXX");
    file = ::mkostemp(hiddenName.data(), O_CLOEXEC);
    if (file < 0) {
      return WriteFailure(path, errno);
    }
    ::fchmod(file, CreationMode());
    error = WriteAndSync(file, bytes);
    // Some file systems report a full disk only when the file is closed.
    if (::close(file) != 0 && error == 0) {
      error = errno;
    }
  }
  if (error == 0 && ::rename(hiddenName.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(hiddenName.c_str());
    return WriteFailure(path, error);
  }
  return "";
}

}  // namespace tarquel::exports
