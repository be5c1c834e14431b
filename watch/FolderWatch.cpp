/*
 * Kernel events are turned into paths of pictures to look at. The constructor sets a watch on the
 * root and, when recursive, on the folders below; folders_ maps a watch descriptor to its path,
 * which ReadEvents joins with the event's name. Events report changes only, so pictures that were
 * already there come from ListWatchedPictures, which applies the same name and folder rules. The
 * caller polls fd() and then calls ReadEvents; nothing here is locked.
 */
#include "watch/FolderWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/Text.h"
#include "watch/UploadCheck.h"

namespace tarquel::watch {

namespace {

constexpr uint32_t kWatchMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string Join(const std::string& folder, const std::string& name) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

struct Entry {
  std::string name;
  bool folder = false;
};

// The folders and files of folder (links to files included, no link followed), by byte order of
// their names.
std::vector<Entry> ListFolder(const std::string& folder) {
  std::vector<Entry> entries;
  // A folder that has vanished or cannot be opened counts as empty, and the walk goes on.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat status {};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)) {
      entries.push_back({name, S_ISDIR(status.st_mode)});
    } else if (struct stat target{}; S_ISLNK(status.st_mode) &&
                                     ::fstatat(::dirfd(dir), entry->d_name, &target, 0) == 0 &&
                                     S_ISREG(target.st_mode)) {
      // A link to a picture is taken as a picture, to be refused when it is opened (unless
      // links are followed), so that its record says why; a link to a folder is never walked.
      entries.push_back({name, false});
    }
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// ListFolder has closed its folder before this goes deeper, so depth costs no open descriptors.
// Order is per folder: "b/x.jpg" comes before "b.jpg", because "b" sorts before "b.jpg".
void ListInto(const std::string& folder, bool recursive, std::vector<std::string>& pictures) {
  for (const Entry& entry : ListFolder(folder)) {
    if (entry.folder) {
      if (recursive && !entry.name.starts_with('.')) {
        ListInto(Join(folder, entry.name), recursive, pictures);
      }
    } else if (IsWatchedName(entry.name)) {
      pictures.push_back(Join(folder, entry.name));
    }
  }
}

}  // namespace

bool IsWatchedName(const std::string& name) {
  return util::HasPictureExtension(name) && !IsTemporaryUploadName(name);
}

std::vector<std::string> ListWatchedPictures(const std::string& folder, bool recursive) {
  std::vector<std::string> pictures;
  ListInto(folder, recursive, pictures);
  return pictures;
}

FolderWatch::FolderWatch(std::string root, bool recursive)
    : root_(std::move(root)), recursive_(recursive) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot start inotify: ") + std::strerror(errno);
    return;
  }
  // WatchOne passes over failures in silence, so the root is tried here first, where one can be
  // reported; WatchTree then gets the same descriptor.
  if (::inotify_add_watch(fd_, root_.c_str(), kWatchMask) < 0) {
    error_ = "cannot watch '" + root_ + "': " + std::strerror(errno);
    return;
  }
  WatchTree(root_);
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void FolderWatch::WatchOne(const std::string& folder) {
  // Adding a watch again returns the same descriptor, so this is also the refresh.
  const int watch = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
  // A failure, as when the folder is already gone, leaves it unwatched without an error. For a
  // folder moved within the tree the known descriptor gets the new path.
  if (watch >= 0) {
    folders_[watch] = folder;
  }
}

void FolderWatch::WatchTree(const std::string& folder) {
  // The watch comes before the listing: a subfolder made in between is then listed, reported as an
  // event, or both.
  WatchOne(folder);
  if (!recursive_) {
    return;
  }
  for (const Entry& entry : ListFolder(folder)) {
    if (entry.folder && !entry.name.starts_with('.')) {
      WatchTree(Join(folder, entry.name));
    }
  }
}

std::vector<FolderEvent> FolderWatch::ReadEvents() {
  std::vector<FolderEvent> events;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      // Only an interrupted read is repeated; an empty queue (EAGAIN) ends the loop.
      if (got < 0 && errno == EINTR) {
        continue;
      }
      break;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // len counts the name with its padding. The offset moves on before the checks, as each
      // continue below relies on it.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Tested before the lookup, since an overflow belongs to no watch and would be dropped
      // there.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        events.push_back({FolderEvent::Kind::kOverflow, ""});
        continue;
      }
      if ((event->mask & IN_IGNORED) != 0) {
        folders_.erase(event->wd);
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) {
        continue;
      }
      const std::string name = event->name;
      const std::string path = Join(folder->second, name);
      if ((event->mask & IN_ISDIR) != 0) {
        if (recursive_ && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
            !name.starts_with('.')) {
          // Watched before it is reported, so that files arriving during the caller's scan still
          // raise events; a file may come up twice.
          WatchTree(path);
          events.push_back({FolderEvent::Kind::kNewFolder, path});
        }
      } else if (IsWatchedName(name)) {
        events.push_back({FolderEvent::Kind::kFile, path});
      }
    }
  }
  return events;
}

void FolderWatch::DropQueuedEvents() {
  char buffer[64 * 1024];
  // Ends when the non-blocking read finds nothing more.
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace tarquel::watch
