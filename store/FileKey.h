#pragma once
// What identifies one version of one file without reading it: where it lives, how big it is
// and when it last changed.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace tarquel::store {

// Device and inode say which file; size, modification and change time (nanoseconds since the
// epoch) say which version of it. Any write, truncation, chmod, rename or restore of the file
// changes the change time, so equal keys mean the content has not been touched, except
// within the filesystem's timestamp granularity (see the store's racy window).
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;

  friend bool operator==(const FileKey&, const FileKey&) = default;
};

FileKey KeyOfStat(const struct stat& status);

// The key of the file at path (symbolic links followed); false with errno set when stat fails.
bool StatFileKey(const std::string& path, FileKey& key);

// Nanoseconds since the epoch by the wall clock, the clock file times are taken from.
int64_t WallClockNs();

}  // namespace tarquel::store
