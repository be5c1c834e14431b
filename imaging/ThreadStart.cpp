// Alone in its file: a test program may define StartThread itself (imaging/ThreadStart.h).
#include "imaging/ThreadStart.h"

namespace tarquel {

std::thread StartThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

}  // namespace tarquel
