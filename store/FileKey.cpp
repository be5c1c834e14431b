/*
 * Turns stat results and the wall clock into one unit, 64-bit nanoseconds since the epoch, so file
 * times and write times can be compared directly.
 */
#include "store/FileKey.h"

#include <time.h>

namespace tarquel::store {

namespace {

int64_t Nanoseconds(const struct timespec& time) {
  // The seconds are widened before multiplying: 2 s and 5 ns give 2'000'000'005.
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileKey KeyOfStat(const struct stat& status) {
  FileKey key;
  key.device = static_cast<uint64_t>(status.st_dev);
  key.inode = static_cast<uint64_t>(status.st_ino);
  key.size = static_cast<int64_t>(status.st_size);
  key.modifiedNs = Nanoseconds(status.st_mtim);
  key.changedNs = Nanoseconds(status.st_ctim);
  return key;
}

bool StatFileKey(const std::string& path, FileKey& key) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return false;
  }
  key = KeyOfStat(status);
  return true;
}

int64_t WallClockNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

}  // namespace tarquel::store
