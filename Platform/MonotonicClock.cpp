/*
 * Reads CLOCK_MONOTONIC and joins both parts into one double: 2 s and 500000000 ns give 2.5.
 */
#include "Platform/MonotonicClock.h"

#include <ctime>

namespace platform {

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace platform
