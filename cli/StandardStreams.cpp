/*
 * Puts /dev/null in place of closed standard descriptors and builds an output stream backed by a
 * callback instead of a descriptor.
 */
#include "cli/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarquel::scan {

namespace {

ssize_t RefuseWrite(void*, const char*, std::size_t) {
  errno = EBADF;
  return -1;
}

}  // namespace

ClosedStandardDescriptors KeepStandardDescriptorsTaken() {
  bool closed[3] = {false, false, false};
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      closed[fd] = true;
      // open returns the lowest free number, so going upwards it normally yields fd itself; dup2
      // covers any other result.
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  return {closed[0], closed[1], closed[2]};
}

std::FILE* OpenFailingOutput() {
  cookie_io_functions_t functions{};
  functions.write = RefuseWrite;
  return ::fopencookie(nullptr, "w", functions);
}

}  // namespace tarquel::scan
