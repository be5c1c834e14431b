#pragma once
// The one way the analysis starts a thread, so that every caller has a way on when none can be
// started: TryStartThread gives a thread that is not joinable, and the caller then does the
// work on its own thread. Nothing of the analysis depends on a thread starting; threads only
// make it faster.
//
// StartThread is the one function that asks the system for a thread. It is defined alone in
// ThreadStart.cpp, so that a test program can link a definition of its own in its place
// (tests/support/ThreadStarts.h) and make thread starts fail without any switch in the product.

#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace tarquel {

// A new thread running work. Throws what std::thread's constructor throws when no thread can
// be started (std::system_error, or std::bad_alloc for its bookkeeping).
std::thread StartThread(std::function<void()> work);

// A new thread running a copy of work, or a thread that is not joinable when none could be
// started; the caller then does the work (or what it stood for) itself.
template <typename Work>
std::thread TryStartThread(const Work& work) {
  try {
    return StartThread(std::function<void()>(work));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::thread();
}

}  // namespace tarquel
