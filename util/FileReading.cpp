/*
 * Positional reads gather the range, leaving the descriptor's own offset unmoved.
 */
#include "util/FileReading.h"

#include <unistd.h>

#include <cerrno>

namespace tarquel::util {

ssize_t ReadAt(int fd, std::span<uint8_t> out, uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    // After 100 of 300 bytes, the next pread asks for 200 at offset + 100.
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace tarquel::util
