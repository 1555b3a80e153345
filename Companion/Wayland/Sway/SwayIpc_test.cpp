/*
 * Runs SwayIpc over real Unix sockets in temporary directories, against servers that stay silent
 * or play a script. The request tests compare whole failure messages, so each way of falling short
 * has to be told apart. The event tests subscribe first and then call takeEvents while the script
 * keeps writing, to show that neither a huge announced event nor an endless stream can hold up the
 * caller.
 */
#include "Companion/Wayland/Sway/SwayIpc.h"

#include "Companion/Wayland/Sway/testing/FakeSway.h"
#include "Companion/Wayland/testing/SilentSocket.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

namespace companion::sway {
namespace {

using namespace std::chrono_literals;
using platform::Deadline;
using testing::FakeSway;
using testing::FakeSwayConnection;

// A success gives an empty text, so a request that unexpectedly works shows up as a mismatch with
// the expected message.
std::string messageOf(const platform::Result<std::string>& reply) { return reply ? "" : reply.error().message; }

TEST(SwayIpc, ASilentOrMissingSwayCostsTheDeadlineAtMost) {
  TemporaryDirectory runtime;
  const companion::testing::SilentSocket silent(runtime / "sway-ipc.sock");
  ASSERT_TRUE(silent.bound());
  SwayIpc ipc(runtime / "sway-ipc.sock");
  const auto started = std::chrono::steady_clock::now();
  // The deadline is 300 ms and the check below allows 3 s, which leaves room for a slow machine
  // but still catches a request that hangs.
  EXPECT_EQ(messageOf(ipc.request(IpcMessage::getTree, "", Deadline::after(300ms))), "sway IPC did not answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // With no socket file the connect itself fails, so the message names the missing file and not a
  // timeout or the owner check.
  SwayIpc missing(runtime / "no-such.sock");
  EXPECT_EQ(messageOf(missing.request(IpcMessage::getTree, "", Deadline::after(300ms))),
            "cannot connect to sway IPC at " + (runtime / "no-such.sock") + ": No such file or directory");
}

// Each reply that is not a whole answer to what was asked gets its own message.
TEST(SwayIpc, SaysHowAReplyFellShort) {
  // The first case sends the 9 bytes of {"nodes": and announces 1000. 0xFFFFFFF0 is 4294967280,
  // far over the limit. The HTTP text is longer than a header, so it fails on the magic bytes and
  // not for being short.
  const struct {
    const char* name;
    std::function<void(FakeSwayConnection&)> reply;
    std::string message;
  } cases[] = {
      {"truncated, then closed", [](FakeSwayConnection& c) { c.send(testing::treeMessage, "{\"nodes\":", 1000); },
       "sway closed its IPC connection in the middle of a reply (9 of 1000 bytes)"},
      {"a part of the header, then closed", [](FakeSwayConnection& c) { c.sendRaw("i3-ipc\1\0"); },
       "sway closed its IPC connection in the middle of a reply"},
      {"over the size limit", [](FakeSwayConnection& c) { c.send(testing::treeMessage, "", 0xFFFFFFF0u); },
       "sway IPC announced a reply of 4294967280 bytes, more than the 64 MiB the companion reads"},
      {"no i3-ipc message", [](FakeSwayConnection& c) { c.sendRaw("HTTP/1.1 400 Bad Request\r\n\r\n"); },
       "sway IPC answered something else than what was asked"},
      {"another type", [](FakeSwayConnection& c) { c.send(testing::versionMessage, "{}"); },
       "sway IPC answered something else than what was asked"},
  };
  for (const auto& c : cases) {
    TemporaryDirectory runtime;
    // Each case gets its own directory, server and connection. The cases that end in a close count
    // on the connection ending when the script returns.
    const FakeSway sway(runtime / "sway.sock", [&](FakeSwayConnection& connection) {
      if (connection.read()) c.reply(connection);
    });
    ASSERT_TRUE(sway.bound());
    SwayIpc ipc(runtime / "sway.sock");
    EXPECT_EQ(messageOf(ipc.request(IpcMessage::getTree, "", Deadline::after(5s))), c.message) << c.name;
  }
}

TEST(SwayIpc, UsesOnlyASocketNoOneElseCouldHavePutInPlace) {
  TemporaryDirectory runtime;
  // The mode is set again with chmod because mkdir applies the umask, which would normally take
  // away the write permission for others that this test needs.
  const std::string shared = runtime / "shared";
  ::mkdir(shared.c_str(), 0777);
  ::chmod(shared.c_str(), 0777);
  std::atomic<int> trees = 0;
  // This server would answer properly, so the refusal can only come from the check of the path.
  const FakeSway sway(shared + "/sway.sock", testing::answeringLikeSway("{}", trees));
  ASSERT_TRUE(sway.bound());
  SwayIpc ipc(shared + "/sway.sock");
  EXPECT_EQ(messageOf(ipc.request(IpcMessage::getTree, "", Deadline::after(5s))),
            "cannot use sway IPC at " + shared + "/sway.sock: other users can write to " + shared);
  // A path that is not absolute is refused before a socket is even made.
  SwayIpc relative("sway.sock");
  EXPECT_EQ(messageOf(relative.request(IpcMessage::getTree, "", Deadline::after(5s))),
            "the sway IPC socket path is not usable: \"sway.sock\" (it must be an absolute path)");
  // The owner check comes after connecting but before anything is sent, so the server must not
  // have seen a request for the tree.
  EXPECT_EQ(trees, 0);
}

// The events connection, subscribed, then fed by `events`.
class SwayEvents : public ::testing::Test {
 protected:
  void start(FakeSway::Script events) {
    sway_.emplace(runtime_ / "sway.sock", testing::answeringLikeSway("{}", trees_, std::move(events)));
    ASSERT_TRUE(sway_->bound());
    ASSERT_TRUE(ipc_.subscribe("[\"window\"]", Deadline::after(5s)));
  }
  // takeEvents on a thread of its own: a call that does not come back fails the test, not the suite.
  std::optional<platform::Result<int>> takeWithin(std::chrono::seconds limit) {
    // The future of std::async waits for its thread when destroyed. That is why a call that
    // overruns the limit is ended first, by taking the server away, before this function returns.
    auto taken = std::async(std::launch::async, [this] { return ipc_.takeEvents(); });
    if (taken.wait_for(limit) == std::future_status::ready) return taken.get();
    sway_.reset();  // ends the flood, so that the call comes back
    taken.wait();
    return std::nullopt;
  }

  TemporaryDirectory runtime_;
  std::atomic<int> trees_ = 0;
  std::optional<FakeSway> sway_;
  // Declared after runtime_, whose path it needs. Constructing it does not connect, so the server
  // can be started later, in start().
  SwayIpc ipc_{runtime_ / "sway.sock"};
};

TEST_F(SwayEvents, AnEventOverTheLimitIsRefusedNotBuffered) {
  start([](FakeSwayConnection& connection) {
    // Announces a body of 4294967280 bytes and sends none of it with the header. The blocks of 64
    // KiB that follow would keep a reader busy that tried to skip it all.
    if (!connection.send(0x80000003u, "", 0xFFFFFFF0u)) return;
    const std::string endless(1 << 16, 'x');
    while (!connection.stopping() && connection.sendRaw(endless)) {
    }
  });
  ASSERT_TRUE(sway_);
  std::optional<platform::Result<int>> taken;
  // The header may not have arrived at the first call, which then returns 0 events. Hence up to
  // 100 tries, 10 ms apart, ending at the first failure from takeEvents.
  for (int i = 0; i < 100 && !(taken && !*taken); ++i) {
    std::this_thread::sleep_for(10ms);
    taken = takeWithin(5s);
    ASSERT_TRUE(taken) << "takeEvents did not come back";
  }
  ASSERT_FALSE(*taken);
  EXPECT_EQ(taken->error().message,
            "sway announced an IPC event of 4294967280 bytes, more than the 64 MiB the companion reads");
}

TEST_F(SwayEvents, AnEndlessFloodIsTakenAPartAtATime) {
  start([](FakeSwayConnection& connection) {
    std::string burst;
    // 4096 events of 16 bytes each make a burst of 65536 bytes, sent again and again so that the
    // socket hardly ever runs empty.
    for (int i = 0; i < 4096; ++i) {
      burst += "i3-ipc";
      const std::uint32_t words[2] = {2, 0x80000003u};
      burst.append(reinterpret_cast<const char*>(words), sizeof words);
      burst += "{}";
    }
    while (!connection.stopping() && connection.sendRaw(burst)) {
    }
  });
  ASSERT_TRUE(sway_);
  int events = 0;
  // A single call may find nothing yet, so the events are added up over 20 calls and only the sum
  // has to be above 0.
  for (int i = 0; i < 20; ++i) {
    const auto taken = takeWithin(5s);
    ASSERT_TRUE(taken) << "takeEvents did not come back while the events kept coming";
    ASSERT_TRUE(*taken) << taken->error().message;
    // A call reads at most 1048576 bytes, which is 65536 events of 16 bytes. One more is allowed
    // for an event whose first part was read by the call before.
    EXPECT_LE(**taken, static_cast<int>(eventBytesPerTake / 16) + 1);
    events += **taken;
  }
  EXPECT_GT(events, 0);
}

}  // namespace
}  // namespace companion::sway
