#pragma once
// A fault-injection seam for the tests of the analysis without threads: while a
// ThreadStartFailure is alive, every thread start of the analysis (StartThread,
// imaging/ThreadStart.h) past the first `allowed` fails as on a system that has no thread to
// give, with std::system_error (EAGAIN). Everything outside the failure's lifetime starts its
// threads as usual. A test binary that uses it links tests/support/ThreadStarts.cpp, which
// defines StartThread in the product's place; the product itself has no switch for it.

#include <cstddef>

namespace tarquel::testing {

class ThreadStartFailure {
 public:
  explicit ThreadStartFailure(std::size_t allowed = 0);
  ~ThreadStartFailure();
  ThreadStartFailure(const ThreadStartFailure&) = delete;
  ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;

  // The thread starts refused so far under this failure.
  std::size_t refused() const;
  // The thread starts let through so far under it.
  std::size_t started() const;
};

}  // namespace tarquel::testing
