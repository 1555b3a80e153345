/*
 * Exercises session routing, sharing, refusal, expiry and broken connections against scripted fake
 * desktops. Each display has a script that sets what its desktop returns and counts how often it
 * was opened, which is how the tests tell reuse from reopening. Requests go through listOn with an
 * explicit time, so idle periods pass without waiting.
 */
#include "Companion/Daemon/Sessions.h"

#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/testing/FakeDesktop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <vector>

namespace companion {
namespace {

// `seconds` on the monotonic clock.
platform::SteadyClock::time_point at(double seconds) {
  return platform::SteadyClock::time_point(
      std::chrono::duration_cast<platform::SteadyClock::duration>(std::chrono::duration<double>(seconds)));
}

// Sessions named by their DISPLAY alone: ":own" is the daemon's own, ":bad"
// is refused by the checks, every other one opens a fake desktop of its own.
class SessionsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so scripts and log exist before the sessions that use
  // them. Tests fill in the scripts afterwards, and adding displays to a std::map leaves existing
  // elements where they are.
  SessionsTest() : own{testing::fakeOpener(scripts[":own"]), log}, sessions{own, "DISPLAY=:own", resolver(), log} {}

  SessionResolver resolver() {
    return [this](const SessionVariables& variables) -> platform::Result<NamedSession> {
      const std::string display = variables.at("DISPLAY");
      if (display == ":bad") return platform::failure("DISPLAY=:bad is not an X display name");
      return NamedSession{"DISPLAY=" + display, testing::fakeOpener(scripts[display])};
    };
  }

  // Lists on the session of that display; the answer's body.
  std::string listOn(const std::optional<std::string>& display, double now = 0) {
    std::optional<SessionVariables> variables;
    if (display) variables = SessionVariables{{"DISPLAY", *display}};
    const auto answerer = sessions.answererFor(variables, at(now));
    // The prefix tells a refusal by the resolver from a failure the answerer renders as JSON.
    if (!answerer) return "refused: " + answerer.error().message;
    return (*answerer)->answer(ListRequest{}).body;
  }

  std::map<std::string, testing::FakeDesktopScript> scripts;
  Log log{"/dev/null"};
  DesktopSession own;
  Sessions sessions;
};

TEST_F(SessionsTest, EachNamedSessionIsServedByADesktopOfItsOwn) {
  scripts[":81"].listResult = testing::windowList({{.id = 81, .app = "a", .title = "t"}}, 1);
  scripts[":82"].listResult = testing::windowList({{.id = 82, .app = "b", .title = "t"}}, 1);
  scripts[":own"].listResult = testing::windowList({{.id = 1, .app = "own", .title = "t"}}, 1);
  // The second round would show a desktop being reopened or mixed up with another after the
  // requests switch between sessions.
  for (int round = 0; round < 2; ++round) {  // interleaved
    EXPECT_NE(listOn(":81").find("\"id\":81"), std::string::npos);
    EXPECT_NE(listOn(":82").find("\"id\":82"), std::string::npos);
    EXPECT_NE(listOn(std::nullopt).find("\"id\":1"), std::string::npos);
  }
  EXPECT_EQ(scripts[":81"].opens, 1) << "kept open while used";
  EXPECT_EQ(scripts[":82"].opens, 1);
  EXPECT_EQ(sessions.namedCount(), 2u);
}

TEST_F(SessionsTest, TheOwnSessionNamedByAToolSharesItsDesktop) {
  listOn(std::nullopt);
  listOn(":own");
  EXPECT_EQ(scripts[":own"].opens, 1);
  // The resolver yields "DISPLAY=:own", which equals the own name given to the constructor, so no
  // map entry is made.
  EXPECT_EQ(sessions.namedCount(), 0u);
}

// Covers two stages of failure: :bad is turned down by the resolver, while :gone resolves to a
// name and fails when its desktop is opened.
TEST_F(SessionsTest, ASessionThatCannotBeServedIsRefusedWithItsReason) {
  scripts[":gone"].openError = "cannot open X display :gone";
  EXPECT_EQ(listOn(":bad"), "refused: DISPLAY=:bad is not an X display name");
  EXPECT_EQ(listOn(":gone"), R"({"error":"cannot open X display :gone","ok":false})");
  EXPECT_EQ(scripts[":own"].opens, 0) << "never the daemon's own desktop instead";
  EXPECT_EQ(listOn(":81"), R"({"ok":true,"windows":[]})") << "the others still work";
}

TEST_F(SessionsTest, AnIdleSessionIsClosedAndOpenedAgainWhenAskedFor) {
  listOn(":81", 100);
  listOn(":82", 130);
  EXPECT_EQ(sessions.nextIdleClose(), platform::Deadline::at(at(100) + Sessions::closedAfterIdle));
  // This is 159 s, one second short of the 160 s at which :81 expires.
  sessions.closeIdle(at(99) + Sessions::closedAfterIdle);
  EXPECT_EQ(sessions.namedCount(), 2u);
  // At 160 s the limit for :81 is reached exactly, while :82, last used at 130 s, has until 190 s.
  sessions.closeIdle(at(100) + Sessions::closedAfterIdle);
  EXPECT_EQ(sessions.namedCount(), 1u) << ":82 was used later";
  listOn(":81", 200);
  EXPECT_EQ(scripts[":81"].opens, 2);
  EXPECT_EQ(scripts[":82"].opens, 1);
}

TEST_F(SessionsTest, ABrokenConnectionClosesOnlyThatSessionsDesktop) {
  scripts[":81"].fd = 81;
  scripts[":82"].fd = 82;
  listOn(":81");
  listOn(":82");
  std::vector<pollfd> fds;
  sessions.addDescriptors(fds);
  ASSERT_EQ(fds.size(), 2u);
  scripts[":81"].broken = true;
  // Only :81 reports an event, so handleEvents must leave :82 alone even though both were polled.
  for (pollfd& fd : fds) fd.revents = fd.fd == 81 ? POLLHUP : 0;
  sessions.handleEvents(fds.data(), fds.size());
  fds.clear();
  sessions.addDescriptors(fds);
  // The broken session has no descriptor to offer now, although its entry stays in the map until
  // it falls idle.
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].fd, 82);
  scripts[":81"].broken = false;
  listOn(":81");
  EXPECT_EQ(scripts[":81"].opens, 2) << "opened afresh on the next request";
}

}  // namespace
}  // namespace companion
