// StartThread in the product's place (imaging/ThreadStart.h): the linker takes this definition
// and leaves the library's ThreadStart.cpp out.
#include "tests/support/ThreadStarts.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "imaging/ThreadStart.h"

namespace tarquel::testing {
namespace {

// Process-wide state that any ThreadStartFailure and StartThread share, so only one failure may be
// alive at a time.
std::atomic<bool> failing{false};
std::atomic<std::size_t> allowedLeft{0};
std::atomic<std::size_t> refusals{0};
std::atomic<std::size_t> starts{0};

}  // namespace

// The switch goes on last: a start that sees it on also finds the counters at zero and the
// allowance in place.
ThreadStartFailure::ThreadStartFailure(std::size_t allowed) {
  refusals.store(0);
  starts.store(0);
  allowedLeft.store(allowed);
  failing.store(true);
}

ThreadStartFailure::~ThreadStartFailure() {
  failing.store(false);
}

std::size_t ThreadStartFailure::refused() const {
  return refusals.load();
}

std::size_t ThreadStartFailure::started() const {
  return starts.load();
}

}  // namespace tarquel::testing

namespace tarquel {

std::thread StartThread(std::function<void()> work) {
  using namespace testing;
  if (failing.load()) {
    std::size_t left = allowedLeft.load();
    // A lost race reloads left, so concurrent starts cannot take the allowance below zero. With
    // allowed = 2, two starts go from 2 to 1 to 0 and the third is refused.
    while (left > 0 && !allowedLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      refusals.fetch_add(1);
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused by the test");
    }
    starts.fetch_add(1);
  }
  return std::thread(std::move(work));
}

}  // namespace tarquel
