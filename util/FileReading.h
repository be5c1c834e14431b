#pragma once
// Reading a byte range of an open file whole, whatever the system call hands back at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarquel::util {

// Fills out with the bytes of fd at offset, by pread until it is full (a call interrupted by
// a signal is made again). Returns the number of bytes read: out.size(), or fewer when the file
// ends first; -1 with errno set when a read fails.
ssize_t ReadAt(int fd, std::span<uint8_t> out, uint64_t offset);

}  // namespace tarquel::util
