/*
 * Drives the poll loop with a scripted clock, so that no test really waits and each instant is
 * exact. The script's steps record what the loop does, and the tests compare these records with
 * the expected order, counts and times. Time moves only in the sleep step, so posting and reading
 * take none.
 */
#include "ShotluxCLI/PollLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace shotlux {
namespace {

using namespace std::chrono_literals;
using Duration = platform::SteadyClock::duration;

// A clock that only moves when the loop sleeps, by the steps a test gives;
// the response turns valid after a given number of sleeps.
struct Scripted {
  Duration now{};                   // since the clock's epoch
  // Absolute readings, not durations: {500ms, 1s} means that the second sleep lasts 500 ms.
  std::vector<Duration> sleepEnds;  // the clock reading after each sleep; then +50 ms each
  int validAfterSleeps = -1;      // -1: never
  // The number of sleeps completed before the one that is cut short, so 2 interrupts the third.
  // That sleep neither moves the clock nor adds to `sleeps`.
  std::optional<int> signalAtSleep;
  int sleeps = 0;
  int reads = 0;
  std::vector<Duration> posts;
  std::vector<std::string> events;

  // The functions hold a pointer to this object, so it must outlive the steps and stay in place
  // while they are used.
  PollSteps steps() {
    return PollSteps{
        [this] { return platform::SteadyClock::time_point(now); },
        [this] {
          posts.push_back(now);
          events.push_back("post");
        },
        [this]() -> std::optional<JsonObject> {
          ++reads;
          events.push_back("read");
          if (validAfterSleeps >= 0 && sleeps >= validAfterSleeps)
            return std::optional<JsonObject>(std::in_place, JsonObject{{"ok", true}});
          return std::nullopt;
        },
        [this]() -> std::optional<int> {
          events.push_back("sleep");
          if (signalAtSleep && *signalAtSleep == sleeps) return SIGTERM;
          now = sleeps < static_cast<int>(sleepEnds.size()) ? sleepEnds[sleeps] : now + 50ms;
          ++sleeps;
          return std::nullopt;
        },
    };
  }
};

TEST(PollLoop, AResponseAlreadyThereNeedsOnePostAndNoSleep) {
  Scripted script;
  script.validAfterSleeps = 0;
  const PollResult result = pollForResponse(12s, script.steps());
  ASSERT_TRUE(result.response);
  EXPECT_EQ(*result.response, (JsonObject{{"ok", true}}));
  EXPECT_EQ(script.events, (std::vector<std::string>{"post", "read"}));
}

TEST(PollLoop, AResponseThatTurnsValidIsReadInTheNextCycle) {
  Scripted script;
  script.validAfterSleeps = 3;
  const PollResult result = pollForResponse(12s, script.steps());
  EXPECT_TRUE(result.response);
  // The reads happen after 0, 1, 2 and 3 sleeps, and the fourth finds the response. Only 150 ms
  // have passed by then, too little for a second post.
  EXPECT_EQ(script.reads, 4);
  EXPECT_EQ(script.sleeps, 3);
  EXPECT_EQ(script.posts.size(), 1u);
}

TEST(PollLoop, ATimeoutOfZeroOrLessEndsBeforeAnyPostOrRead) {
  // The clock starts at zero and the deadline must lie ahead of it, so a timeout of exactly zero
  // is already over, although a response is ready.
  for (const Duration timeout : {Duration(0s), Duration(-1s), Duration(-1ns)}) {
    Scripted script;
    script.validAfterSleeps = 0;
    const PollResult result = pollForResponse(timeout, script.steps());
    EXPECT_FALSE(result.response) << timeout.count();
    EXPECT_TRUE(script.events.empty()) << timeout.count();
  }
}

TEST(PollLoop, RepostsOnlyWhenStrictlyMoreThanTheIntervalHasPassed) {
  Scripted script;
  // At 300 ms exactly the interval has not been exceeded; 100 ns later it has, and the second post
  // follows. At 500 ms only about 200 ms have passed since that post, at 700 ms about 400 ms, so
  // the third post falls there.
  script.sleepEnds = {100ms, 300ms, 300ms + 100ns, 500ms, 700ms};
  script.validAfterSleeps = 5;
  pollForResponse(12s, script.steps());
  EXPECT_EQ(script.posts, (std::vector<Duration>{0s, 300ms + 100ns, 700ms}));
  // Posting comes before reading in every cycle that posts.
  EXPECT_EQ(std::vector<std::string>(script.events.begin(), script.events.begin() + 3),
            (std::vector<std::string>{"post", "read", "sleep"}));
}

TEST(PollLoop, TheDeadlineIsTestedAfterEverySleepWithoutAnotherRead) {
  Scripted script;
  script.sleepEnds = {500ms, 1s};  // the second sleep ends exactly at the deadline
  script.validAfterSleeps = 2;    // valid during the last sleep: too late
  const PollResult result = pollForResponse(1s, script.steps());
  EXPECT_FALSE(result.response);
  // One read at 0 and one at 500 ms. At 1 s the deadline is no longer ahead, so the loop leaves
  // before it reads again.
  EXPECT_EQ(script.reads, 2);
  EXPECT_EQ(script.events.back(), "sleep");
}

TEST(PollLoop, ALongWaitPostsAboutEveryThirdOfASecondAndReadsEveryCycle) {
  Scripted script;  // every sleep takes 50 ms
  const PollResult result = pollForResponse(12s, script.steps());
  EXPECT_FALSE(result.response);
  // 12 s in sleeps of 50 ms make 240 cycles. A post needs more than 300 ms since the last one, so
  // it comes at every seventh sleep, 350 ms apart: 35 posts from 0 to 11.9 s, within the tolerance
  // below.
  EXPECT_NEAR(script.reads, 240, 1);
  EXPECT_NEAR(static_cast<double>(script.posts.size()), 40, 6);
  for (std::size_t i = 1; i < script.posts.size(); ++i) EXPECT_GT(script.posts[i] - script.posts[i - 1], 300ms);
}

TEST(PollLoop, ASignalDuringASleepEndsTheWait) {
  Scripted script;
  script.signalAtSleep = 2;
  const PollResult result = pollForResponse(12s, script.steps());
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.interruption, SIGTERM);
  EXPECT_EQ(script.reads, 3);
}

TEST(PollLoop, AnEmptyObjectIsAResponse) {
  Scripted script;
  PollSteps steps = script.steps();
  // Only the read step is replaced. An object without members is still a present optional, and it
  // is presence, not content, that ends the wait.
  steps.readResponse = [] { return std::optional<JsonObject>(JsonObject::object()); };
  const PollResult result = pollForResponse(12s, steps);
  ASSERT_TRUE(result.response);
  EXPECT_TRUE(result.response->is_object() && result.response->empty());
}

}  // namespace
}  // namespace shotlux
