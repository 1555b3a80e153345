/*
 * Checks the limits of the poll timeout, the agreement with the platform's clock reading and the
 * choice between two deadlines.
 */
#include "Platform/Deadline.h"

#include "Platform/MonotonicClock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::Deadline;

TEST(Deadline, PollTimeoutsRoundUpStayWithinAMinuteAndEndAtZero) {
  EXPECT_EQ(Deadline::after(-1s).pollMilliseconds(), 0);
  EXPECT_TRUE(Deadline::after(-1s).passed());
  EXPECT_EQ(Deadline::after(-1s).remaining(), platform::SteadyClock::duration::zero());
  // The sum is 1001 ms. Time passes before the call, so the result is only bounded, with a low
  // floor that leaves room for a slow machine.
  const int soon = Deadline::after(1000us + 1000ms).pollMilliseconds();
  EXPECT_LE(soon, 1001) << "a part of a millisecond counts as a whole one";
  EXPECT_GT(soon, 500);
  EXPECT_EQ(Deadline::after(1h).pollMilliseconds(), 60'000);
}

TEST(Deadline, IsTheMomentThePlatformsMonotonicClockReads) {
  const double before = platform::monotonicSeconds();
  const double deadline = Deadline::after(2s).monotonicSeconds();
  // The clock is read on both sides of the deadline's creation, so the moment must lie between the
  // two readings plus two seconds.
  const double after = platform::monotonicSeconds();
  EXPECT_GE(deadline, before + 2.0);
  EXPECT_LE(deadline, after + 2.0);
}

TEST(Deadline, EarliestOfTwo) {
  const Deadline soon = Deadline::after(1s);
  const Deadline late = Deadline::after(1h);
  EXPECT_EQ(soon.earliest(late), soon);
  EXPECT_EQ(late.earliest(soon), soon);
}

}  // namespace
