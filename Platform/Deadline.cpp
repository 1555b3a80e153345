/*
 * Turns a moment on the steady clock into the forms that waits need.
 */
#include "Platform/Deadline.h"

#include <algorithm>

namespace platform {

SteadyClock::duration Deadline::remaining() const {
  return std::max(when_ - SteadyClock::now(), SteadyClock::duration::zero());
}

int Deadline::pollMilliseconds() const {
  using std::chrono::milliseconds;
  // Rounding down would turn the last 0.4 ms into 0 and make a poll loop spin until the deadline.
  const auto left = std::chrono::ceil<milliseconds>(remaining());
  return static_cast<int>(std::min(left, milliseconds(60'000)).count());
}

double Deadline::monotonicSeconds() const {
  // libstdc++'s steady_clock is CLOCK_MONOTONIC, the clock monotonicSeconds() reads.
  return std::chrono::duration<double>(when_.time_since_epoch()).count();
}

}  // namespace platform
