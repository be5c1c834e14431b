/*
 * Writes a file through a stdio stream on a hidden temporary name, then renames it over the wanted
 * path. Open creates the temporary file and the stream, the caller writes to the stream, and
 * Commit flushes, syncs and renames. A non-null stream_ marks a file still waiting for Commit, and
 * the destructor relies on it to decide whether there is something to close and delete.
 */
#include "export/AtomicOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarquel::exports {

namespace {

constexpr std::string_view kPartialMarker = ".partial-";

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  // A slash at index 0 is the root folder itself, where substr would give an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason() {
  return std::strerror(errno);
}

}  // namespace

bool IsTemporaryOutputName(std::string_view fileName) {
  const std::size_t marker = fileName.rfind(kPartialMarker);
  // The 6 is the length of the part mkostemp fills in: for ".a.png.partial-Ab12Cd" the marker is
  // at 6, and 6 + 9 + 6 is the whole length, 21.
  return !fileName.empty() && fileName.front() == '.' && marker != std::string_view::npos &&
         fileName.size() == marker + kPartialMarker.size() + 6;
}

AtomicOutput::~AtomicOutput() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    ::unlink(temporaryPath_.c_str());
  }
}

bool AtomicOutput::Open(const std::string& path, std::string& error) {
  path_ = path;
  const std::string folder = FolderOf(path);
  temporaryPath_ = folder + "/." + NameOf(path) + std::string(kPartialMarker) + "XXXXXX";
  // mkostemp overwrites the X's in place, so it needs a writable, null-terminated copy; the name
  // it chose is read back below.
  std::vector<char> name(temporaryPath_.begin(), temporaryPath_.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create '" + temporaryPath_ + "': " + Reason();
    return false;
  }
  temporaryPath_ = name.data();
  // mkostemp makes the file private; the finished output gets what a new file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    error = "cannot write '" + temporaryPath_ + "': " + Reason();
    ::close(fd);
    ::unlink(temporaryPath_.c_str());
    return false;
  }
  return true;
}

bool AtomicOutput::Commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "cannot write '" + path_ + "': not open";
    return false;
  }
  std::FILE* stream = stream_;
  // Cleared first so that the destructor cannot close the stream a second time.
  stream_ = nullptr;
  // fflush must come first: fsync only sees what has left stdio's buffer.
  bool ok = std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
  if (!ok) {
    error = "cannot write '" + temporaryPath_ + "': " + Reason();
  }
  if (std::fclose(stream) != 0 && ok) {
    error = "cannot write '" + temporaryPath_ + "': " + Reason();
    ok = false;
  }
  if (ok && ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    error = "cannot rename '" + temporaryPath_ + "' to '" + path_ + "': " + Reason();
    ok = false;
  }
  if (!ok) {
    ::unlink(temporaryPath_.c_str());
    return false;
  }
  const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace tarquel::exports
