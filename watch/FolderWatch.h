#pragma once
// The watched folder's events by inotify: files that were written or moved in, new
// subfolders (watched at once), and the queue overflow that means events were lost.

#include <map>
#include <string>
#include <vector>

namespace tarquel::watch {

struct FolderEvent {
  enum class Kind {
    kFile,       // a file was closed after writing, moved in, or linked in
    kNewFolder,  // a subfolder appeared (already watched when recursive); scan it
    kOverflow,   // the kernel dropped events; everything must be looked at again
  };
  Kind kind;
  std::string path;  // folder as watched, "/", name; empty for kOverflow
};

class FolderWatch {
 public:
  // Watches root, and with recursive every subfolder under it (names starting with '.'
  // excepted, symbolic links not followed). ok() false with error() set when inotify or the
  // root's watch cannot be set up.
  FolderWatch(std::string root, bool recursive);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool ok() const { return fd_ >= 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  // The descriptor to poll for reading.
  int fd() const { return fd_; }

  // Reads the events queued now (never blocks).
  std::vector<FolderEvent> ReadEvents();
  // Throws away every queued event, as an overflow would; the caller then rescans.
  void DropQueuedEvents();
  // Watches folder and, when recursive, every subfolder under it again; after an overflow
  // the folders made meanwhile have no watch yet.
  void WatchTree(const std::string& folder);

 private:
  void WatchOne(const std::string& folder);

  std::string root_;
  bool recursive_;
  int fd_ = -1;
  std::string error_;
  std::map<int, std::string> folders_;  // watch descriptor, folder path
};

// The regular files under folder, and the symbolic links to regular files (with recursive, in
// subfolders too, as FolderWatch watches them; links to folders are not walked), in byte order
// of their names, whose names have a picture extension and are no temporary upload names.
std::vector<std::string> ListWatchedPictures(const std::string& folder, bool recursive);

// True for the files the watch takes: a picture extension, and no temporary upload name.
bool IsWatchedName(const std::string& name);

}  // namespace tarquel::watch
