/*
 * Passes made-up clock times to IdleRelease, so thirty seconds cost no waiting, and checks how two
 * poll timeouts combine.
 */
#include "Companion/Daemon/IdleRelease.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

TEST(IdleRelease, IsDueOnceAfterThirtySecondsWithoutRequests) {
  IdleRelease idle;
  EXPECT_EQ(idle.timeoutMilliseconds(100), -1) << "nothing served, nothing kept";
  EXPECT_FALSE(idle.due(1000));

  idle.requestServed(100);
  EXPECT_EQ(idle.timeoutMilliseconds(100), 30000);
  EXPECT_EQ(idle.timeoutMilliseconds(129.9995), 1) << "rounded up: a wait never ends just before";
  EXPECT_FALSE(idle.due(129.9));
  // The deadline moves from 130 to 150, so 149.9 is still too early.
  idle.requestServed(120);  // a request puts it off
  EXPECT_FALSE(idle.due(149.9));
  // One second overdue gives 0; a negative value would read as no timeout.
  EXPECT_EQ(idle.timeoutMilliseconds(151), 0);
  EXPECT_TRUE(idle.due(150));
  EXPECT_FALSE(idle.due(200)) << "once per spell";
  EXPECT_EQ(idle.timeoutMilliseconds(200), -1);
  idle.requestServed(300);
  EXPECT_TRUE(idle.due(330));
}

TEST(IdleRelease, TheEarlierTimeoutWins) {
  EXPECT_EQ(earlierTimeout(-1, -1), -1);
  EXPECT_EQ(earlierTimeout(-1, 5), 5);
  EXPECT_EQ(earlierTimeout(7, -1), 7);
  EXPECT_EQ(earlierTimeout(7, 5), 5);
  // Zero is a real timeout, unlike -1.
  EXPECT_EQ(earlierTimeout(0, 5), 0);
}

}  // namespace
}  // namespace companion
