#pragma once
// The standard descriptors tarquel-scan starts with, and what it does when one was closed.

#include <cstdio>

namespace tarquel::scan {

// Which of the descriptors 0 to 2 the caller left closed.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Holds each closed standard descriptor open on /dev/null, so that the numbers 0 to 2 stay
// taken: the next file opened would otherwise get one of them, and records meant for standard
// output would land inside a saved PNG. Returns which were closed.
ClosedStandardDescriptors KeepStandardDescriptorsTaken();

// A stream on which every write fails with EBADF, to stand for a standard output the caller
// closed: the run then ends at its first record, as a write to a closed descriptor would.
// Null when it cannot be made.
std::FILE* OpenFailingOutput();

}  // namespace tarquel::scan
