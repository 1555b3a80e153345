/*
 * Checks that 10000 readings in a row never decrease, and that a 20 ms sleep adds at least 0.02 s
 * to the time since the first one.
 */
#include "Platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(MonotonicClock, NeverGoesBackAndCountsASleep) {
  const double start = platform::monotonicSeconds();
  double previous = start;
  for (int i = 0; i < 10000; ++i) {
    const double now = platform::monotonicSeconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const timespec pause{0, 20'000'000};
  ::nanosleep(&pause, nullptr);
  EXPECT_GE(platform::monotonicSeconds() - start, 0.02);
}

}  // namespace
