/*
 * Tracks one deadline, 30 seconds after the last request: requestServed() arms it,
 * timeoutMilliseconds() tells the wait how long to sleep, and due() reports it once and disarms.
 */
#include "Companion/Daemon/IdleRelease.h"

#include <algorithm>
#include <cmath>

namespace companion {

void IdleRelease::requestServed(double now) {
  lastRequest_ = now;
  armed_ = true;
}

int IdleRelease::timeoutMilliseconds(double now) const {
  if (!armed_) return -1;
  const double left = (lastRequest_ + afterSeconds - now) * 1000.0;
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
}

bool IdleRelease::due(double now) {
  if (!armed_ || now < lastRequest_ + afterSeconds) return false;
  armed_ = false;
  return true;
}

// Negative means no limit, so it must not win as the smaller number.
int earlierTimeout(int first, int second) {
  if (first < 0) return second;
  if (second < 0) return first;
  return std::min(first, second);
}

}  // namespace companion
