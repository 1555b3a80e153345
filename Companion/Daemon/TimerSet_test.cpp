/*
 * Drives the timer set mostly with made-up times, passing `now` to fireDue so that hours pass
 * instantly. Actions append letters or bump counters, which reveals order and repetition. The poll
 * timeout test uses the real clock, because pollMilliseconds takes no time argument.
 */
#include "Companion/Daemon/TimerSet.h"

#include <gtest/gtest.h>

#include <string>

namespace companion {
namespace {

using namespace std::chrono_literals;
using platform::Deadline;

// Fixed once, so two deadlines made from the same offset compare equal.
const auto base = platform::SteadyClock::now();
Deadline at(platform::SteadyClock::duration fromBase) { return Deadline::at(base + fromBase); }

TEST(TimerSet, FiresWhatIsDueTheEarliestFirstAndEachOnce) {
  TimerSet timers;
  std::string fired;
  timers.add(at(3s), [&] { fired += "c"; });
  timers.add(at(1s), [&] { fired += "a"; });
  timers.add(at(2s), [&] { fired += "b"; });
  timers.add(at(2s), [&] { fired += "B"; });
  EXPECT_EQ(timers.next(), at(1s));

  timers.fireDue(base + 999ms);
  EXPECT_EQ(fired, "") << "nothing before its deadline";
  // The deadline itself counts as due: the timers at 1 s and 2 s fire, and the one at 3 s stays.
  timers.fireDue(base + 2s);
  EXPECT_EQ(fired, "abB") << "by deadline, equal ones in the order added";
  EXPECT_EQ(timers.next(), at(3s));
  timers.fireDue(base + 1h);
  timers.fireDue(base + 2h);
  EXPECT_EQ(fired, "abBc");
  EXPECT_EQ(timers.next(), std::nullopt);
}

TEST(TimerSet, ACancelledTimerNeverFiresAndAResetOneIsPutOff) {
  TimerSet timers;
  int released = 0, swept = 0;
  TimerSet::Id idle = TimerSet::none;
  timers.cancel(idle);  // nothing set yet: no effect
  timers.reset(idle, at(30s), [&] { ++released; });
  const TimerSet::Id sweep = timers.add(at(10s), [&] { ++swept; });
  timers.cancel(sweep);
  EXPECT_FALSE(timers.pending(sweep));

  timers.reset(idle, at(50s), [&] { ++released; });  // a request came at 20 s
  timers.fireDue(base + 49s);
  EXPECT_EQ(released, 0) << "the first deadline is gone";
  timers.fireDue(base + 50s);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(timers.pending(idle));
  timers.cancel(idle);  // fired already: no effect
  timers.fireDue(base + 1h);
  EXPECT_EQ(released, 1) << "once per setting";
  EXPECT_EQ(swept, 0);
}

// At 5 s both timers are due, but the first action cancels the second, and its new timer at 0 s
// fires only in the second call.
TEST(TimerSet, ActionsCancelLaterTimersAndWhatTheyAddWaitsForTheNextCall) {
  TimerSet timers;
  std::string fired;
  TimerSet::Id second = TimerSet::none;
  timers.add(at(1s), [&] {
    fired += "a";
    timers.cancel(second);
    timers.add(at(0s), [&] { fired += "again"; });  // due already
  });
  // The first action captured `second` by reference, so it sees the id assigned here.
  second = timers.add(at(2s), [&] { fired += "b"; });
  timers.fireDue(base + 5s);
  EXPECT_EQ(fired, "a");
  EXPECT_EQ(timers.next(), at(0s));
  timers.fireDue(base + 5s);
  EXPECT_EQ(fired, "aagain");
}

TEST(TimerSet, BoundsAPollWaitByTheEarliestTimer) {
  TimerSet timers;
  EXPECT_EQ(timers.pollMilliseconds(), -1) << "no timer: no limit";
  timers.add(Deadline::after(1h), [] {});
  // An hour would be 3,600,000 ms; the wait is capped at one minute.
  EXPECT_EQ(timers.pollMilliseconds(), 60'000);
  const TimerSet::Id soon = timers.add(Deadline::after(200ms), [] {});
  // The range leaves room for time passing between setting the timer and reading it.
  EXPECT_GT(timers.pollMilliseconds(), 100);
  EXPECT_LE(timers.pollMilliseconds(), 200);
  timers.cancel(soon);
  timers.add(Deadline::after(-1s), [] {});
  // A deadline already past gives a zero timeout, not a negative one, which poll() would take as
  // no limit.
  EXPECT_EQ(timers.pollMilliseconds(), 0);
}

}  // namespace
}  // namespace companion
