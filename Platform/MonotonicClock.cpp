#include "Platform/MonotonicClock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace platform {

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int pollMillisecondsUntil(double deadline) {
  const double wait = (deadline - monotonicSeconds()) * 1000.0;
  return wait <= 0 ? 0 : static_cast<int>(std::ceil(std::min(wait, 60'000.0)));
}

}  // namespace platform
