/*
 * Turns a limit in seconds into a steady-clock instant to be polled, and holds pixels times passes
 * to a fixed bound, wording the refusal for either.
 */
#include "platform/DecodeOptions.h"

#include <cstdio>

namespace tarquel {

Deadline Deadline::After(double seconds) {
  Deadline deadline;
  if (seconds > 0) {
    deadline.seconds_ = seconds;
    deadline.at_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  }
  return deadline;
}

bool Deadline::Passed() const {
  // The latch is tested first, so the clock is not read again after expiry, nor at all when no
  // limit is set.
  if (!expired_ && seconds_ > 0 && std::chrono::steady_clock::now() >= at_) {
    expired_ = true;
  }
  return expired_;
}

std::string Deadline::Reason() const {
  return TimeLimitText(seconds_);
}

std::string TimeLimitText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "took longer than %g s", seconds);
  return text;
}

std::string CheckDecodeCost(uint32_t width, uint32_t height, uint64_t passes,
                            const char* passName) {
  const uint64_t pixels = uint64_t{width} * height;
  // Compared by division, so that no product can wrap.
  if (passes == 0 || pixels <= kMaxDecodeCost / passes) {
    // Zero passes end here before the division. Rounding down loses nothing: 7 passes allow
    // 71,428,571 pixels, and one more would cost 500,000,004.
    return {};
  }
  return "too costly to decode: " + std::to_string(width) + " \u00D7 " + std::to_string(height) +
         " pixels \u00D7 " + std::to_string(passes) + " " + passName;
}

}  // namespace tarquel
