/*
 * Checks how HeldSignals blocks, hands over and restores signals, by raising real signals in the
 * test process. Where the outcome depends on the mask, isBlocked() reads it back from the calling
 * thread. Each guard sits in a scope that ends before the state it leaves behind is looked at or
 * the next test starts, because mask and dispositions outlive a single test.
 */
#include "Platform/HeldSignals.h"

#include "Platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

// A null new set makes pthread_sigmask report the mask without changing it, whatever the first
// argument says.
bool isBlocked(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return ::sigismember(&mask, signal) == 1;
}

TEST(HeldSignals, KeepsASignalUntilItIsTaken) {
  {
    platform::HeldSignals held{SIGTERM, SIGHUP};
    EXPECT_TRUE(isBlocked(SIGTERM));
    EXPECT_EQ(held.pending(), std::nullopt);
    ::raise(SIGTERM);  // would end the test binary if it were not held
    EXPECT_EQ(held.pending(), SIGTERM);
    EXPECT_EQ(held.pending(), std::nullopt) << "taken once";
  }
  EXPECT_FALSE(isBlocked(SIGTERM)) << "the previous mask is back";
}

TEST(HeldSignals, SleepEndsEarlyWhenAHeldSignalArrives) {
  platform::HeldSignals held{SIGINT};
  const pthread_t sleeper = ::pthread_self();
  // The thread starts while `held` lives and inherits its mask, so SIGINT is blocked there too.
  // The signal is aimed at the sleeping thread itself.
  std::thread sender([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(sleeper, SIGINT);
  });
  const double start = platform::monotonicSeconds();
  EXPECT_EQ(held.sleep(std::chrono::seconds(10)), SIGINT);
  // Far above the 50 ms delay and far below the 10 s timeout, so a slow machine passes but a sleep
  // that runs its full time fails.
  EXPECT_LT(platform::monotonicSeconds() - start, 5.0);
  sender.join();
}

TEST(HeldSignals, SleepLastsItsWholeTimeWithoutASignal) {
  platform::HeldSignals held{SIGINT};
  const double start = platform::monotonicSeconds();
  EXPECT_EQ(held.sleep(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_GE(platform::monotonicSeconds() - start, 0.05);
  // A timeout of zero or less ends without a signal as well.
  EXPECT_EQ(held.sleep(std::chrono::seconds(0)), std::nullopt);
  EXPECT_EQ(held.sleep(std::chrono::seconds(-1)), std::nullopt);
}

TEST(HeldSignals, LeavesIgnoredAndAlreadyBlockedSignalsAlone) {
  // Both signals must be in their special state before the guard is built, since its constructor
  // decides then which ones to leave alone.
  const auto previousHandler = std::signal(SIGHUP, SIG_IGN);
  sigset_t usr1;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  {
    platform::HeldSignals held{SIGHUP, SIGUSR1};
    EXPECT_FALSE(isBlocked(SIGHUP)) << "an ignored signal stays ignored";
    ::raise(SIGHUP);
    ::raise(SIGUSR1);
    EXPECT_EQ(held.pending(), std::nullopt);
  }
  EXPECT_TRUE(isBlocked(SIGUSR1)) << "the caller's own block stays";
  // Take the caller's pending SIGUSR1 before unblocking it.
  const timespec now{};
  // The zero timeout only polls. Getting SIGUSR1 here also shows that pending() did not take it;
  // unblocking it while still pending would end the process.
  EXPECT_EQ(::sigtimedwait(&usr1, nullptr, &now), SIGUSR1);
  ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  std::signal(SIGHUP, previousHandler);
}

}  // namespace
