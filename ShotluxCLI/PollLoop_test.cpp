#include "ShotluxCLI/PollLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace shotlux {
namespace {

// A clock that only moves when the loop sleeps, by the steps a test gives;
// the response turns valid after a given number of sleeps.
struct Scripted {
  double now = 0.0;
  std::vector<double> sleepEnds;  // the clock reading after each sleep; then +0.05 each
  int validAfterSleeps = -1;      // -1: never
  std::optional<int> signalAtSleep;
  int sleeps = 0;
  int reads = 0;
  std::vector<double> posts;
  std::vector<std::string> events;

  PollSteps steps() {
    return PollSteps{
        [this] { return now; },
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
          now = sleeps < static_cast<int>(sleepEnds.size()) ? sleepEnds[sleeps] : now + 0.05;
          ++sleeps;
          return std::nullopt;
        },
    };
  }
};

TEST(PollLoop, AResponseAlreadyThereNeedsOnePostAndNoSleep) {
  Scripted script;
  script.validAfterSleeps = 0;
  const PollResult result = pollForResponse(12.0, script.steps());
  ASSERT_TRUE(result.response);
  EXPECT_EQ(*result.response, (JsonObject{{"ok", true}}));
  EXPECT_EQ(script.events, (std::vector<std::string>{"post", "read"}));
}

TEST(PollLoop, AResponseThatTurnsValidIsReadInTheNextCycle) {
  Scripted script;
  script.validAfterSleeps = 3;
  const PollResult result = pollForResponse(12.0, script.steps());
  EXPECT_TRUE(result.response);
  EXPECT_EQ(script.reads, 4);
  EXPECT_EQ(script.sleeps, 3);
  EXPECT_EQ(script.posts.size(), 1u);
}

TEST(PollLoop, ATimeoutOfZeroOrLessEndsBeforeAnyPostOrRead) {
  for (const double timeout : {0.0, -1.0, -0.0}) {
    Scripted script;
    script.validAfterSleeps = 0;
    const PollResult result = pollForResponse(timeout, script.steps());
    EXPECT_FALSE(result.response) << timeout;
    EXPECT_TRUE(script.events.empty()) << timeout;
  }
}

TEST(PollLoop, RepostsOnlyWhenStrictlyMoreThanTheIntervalHasPassed) {
  Scripted script;
  // Readings chosen so that the differences are exact: 0.3 - 0.0 == 0.3.
  script.sleepEnds = {0.1, 0.3, 0.3000001, 0.5, 0.7};
  script.validAfterSleeps = 5;
  pollForResponse(12.0, script.steps());
  EXPECT_EQ(script.posts, (std::vector<double>{0.0, 0.3000001, 0.7}));
  // Posting comes before reading in every cycle that posts.
  EXPECT_EQ(std::vector<std::string>(script.events.begin(), script.events.begin() + 3),
            (std::vector<std::string>{"post", "read", "sleep"}));
}

TEST(PollLoop, TheDeadlineIsTestedAfterEverySleepWithoutAnotherRead) {
  Scripted script;
  script.sleepEnds = {0.5, 1.0};  // the second sleep ends exactly at the deadline
  script.validAfterSleeps = 2;    // valid during the last sleep: too late
  const PollResult result = pollForResponse(1.0, script.steps());
  EXPECT_FALSE(result.response);
  EXPECT_EQ(script.reads, 2);
  EXPECT_EQ(script.events.back(), "sleep");
}

TEST(PollLoop, ALongWaitPostsAboutEveryThirdOfASecondAndReadsEveryCycle) {
  Scripted script;  // every sleep takes 0.05 s
  const PollResult result = pollForResponse(12.0, script.steps());
  EXPECT_FALSE(result.response);
  EXPECT_NEAR(script.reads, 240, 1);
  EXPECT_NEAR(static_cast<double>(script.posts.size()), 40, 6);
  for (std::size_t i = 1; i < script.posts.size(); ++i) EXPECT_GT(script.posts[i] - script.posts[i - 1], 0.3);
}

TEST(PollLoop, ASignalDuringASleepEndsTheWait) {
  Scripted script;
  script.signalAtSleep = 2;
  const PollResult result = pollForResponse(12.0, script.steps());
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.interruption, SIGTERM);
  EXPECT_EQ(script.reads, 3);
}

TEST(PollLoop, AnEmptyObjectIsAResponse) {
  Scripted script;
  PollSteps steps = script.steps();
  steps.readResponse = [] { return std::optional<JsonObject>(JsonObject::object()); };
  const PollResult result = pollForResponse(12.0, steps);
  ASSERT_TRUE(result.response);
  EXPECT_TRUE(result.response->is_object() && result.response->empty());
}

}  // namespace
}  // namespace shotlux
