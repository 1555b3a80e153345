/*
 * Checks SessionBus against a real dbus-daemon, against addresses where no bus answers, and
 * against a socket that stays silent. Peer plays the other side of the conversation through
 * directly called sd-bus functions, so that what SessionBus sends is judged by an independent
 * reader. Many checks measure elapsed time as well as results, since keeping to the deadline is
 * part of what is promised. In the tests with a Peer, it has to listen or own its name before the
 * operation that depends on it.
 */
#include "Platform/SessionBus.h"

#include "Platform/MonotonicClock.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double generous = 5.0;  // for answers that a working bus gives at once

platform::Deadline inSeconds(double seconds) {
  return platform::Deadline::after(std::chrono::duration<double>(seconds));
}

// Polls about every 5 ms. The last call after the loop gives a condition that came true during the
// final sleep its chance, and makes sure of one evaluation even when `seconds` is 0.
template <typename Condition>
bool eventually(Condition condition, double seconds = generous) {
  const double end = platform::monotonicSeconds() + seconds;
  while (platform::monotonicSeconds() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A second, ordinary client in the role of the companion (blocking calls are fine here).
class Peer {
 public:
  explicit Peer(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    // A successful start only means that connecting has begun; authentication goes on inside the
    // later calls.
    started_ = sd_bus_start(bus_) >= 0;
  }
  // sd-bus keeps the address of `received_` once listen() has run, so a Peer must stay where it
  // was built. Deleting the copies rules out moves as well.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    // `match_` is still null when listen() was not called, which the unref accepts.
    sd_bus_slot_unref(match_);
    sd_bus_close_unref(bus_);
  }
  bool started() const { return started_; }
  // Blocks until the bus has answered, so a query from another connection made after this returns
  // already sees the owner.
  bool own(const char* name) { return sd_bus_request_name(bus_, name, 0) >= 0; }

  struct Received {
    std::string path, interface, member, signature, destination;
    std::vector<std::pair<std::string, std::string>> entries;
    // Whether the whole argument could be read as a{sv} with string values; false also when
    // reading stopped midway, with the entries before that kept.
    bool complete = false;
  };

  bool listen(const char* interface) {
    const std::string rule = std::string("type='signal',interface='") + interface + "'";
    // Adding the match waits for the bus to confirm it, so a signal sent after this returns is not
    // missed.
    return sd_bus_add_match(bus_, &match_, rule.c_str(), &Peer::onSignal, &received_) >= 0;
  }
  std::optional<Received> awaitSignal() {
    const bool got = eventually([this] {
      // Drains what is ready before looking at the list; once nothing is left, process() returns 0
      // and eventually() sleeps before the next try.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      return !received_.empty();
    });
    if (!got) return std::nullopt;
    return received_.front();
  }

 private:
  static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // The strings sd-bus returns belong to the message, which may be gone after the callback,
    // hence the copies into std::string.
    Received received;
    received.path = sd_bus_message_get_path(message);
    received.interface = sd_bus_message_get_interface(message);
    received.member = sd_bus_message_get_member(message);
    received.signature = sd_bus_message_get_signature(message, 1);
    // Null for a broadcast, which has no destination; recorded as "".
    const char* destination = sd_bus_message_get_destination(message);
    received.destination = destination ? destination : "";
    received.complete = sd_bus_message_enter_container(message, 'a', "{sv}") > 0;
    // Entering returns 0 at the end of the array, which ends the loop with `complete` still true;
    // a failed read ends it with false.
    while (received.complete && sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* key = nullptr;
      const char* value = nullptr;
      received.complete = sd_bus_message_read(message, "s", &key) >= 0 &&
                          sd_bus_message_read(message, "v", "s", &value) >= 0 &&
                          sd_bus_message_exit_container(message) >= 0;
      if (received.complete) received.entries.emplace_back(key, value);
    }
    static_cast<std::vector<Received>*>(userdata)->push_back(received);
    return 0;
  }

  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  bool started_ = false;
  std::vector<Received> received_;
};

TEST(SessionBusAddress, TakesTheVariableElseTheRuntimeDirectorysSocket) {
  // A null pointer stands for an unset variable. The row with "/run/a b,c=%;d" covers the
  // escaping: space, comma, equals sign, percent and semicolon become %20, %2c, %3d, %25 and %3b,
  // while the slashes stay.
  const struct {
    const char* address;
    const char* runtime;
    std::optional<std::string> expected;
  } cases[] = {
      {"unix:path=/x/bus", "/run/user/7", "unix:path=/x/bus"},
      {"", "/run/user/7", "unix:path=/run/user/7/bus"},
      {nullptr, "/run/user/7", "unix:path=/run/user/7/bus"},
      {nullptr, "/run/a b,c=%;d", "unix:path=/run/a%20b%2cc%3d%25%3bd/bus"},
      {nullptr, "relative", std::nullopt},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(platform::sessionBusAddress(), c.expected)
        << (c.address ? c.address : "-") << " " << (c.runtime ? c.runtime : "-");
  }
}

TEST(SessionBusConnect, FailsAtOnceWithoutABus) {
  const TemporaryDirectory directory;
  // A regular file under the socket's name, so that the path exists but cannot be connected to.
  std::ofstream(directory / "bus") << "not a socket";
  for (const std::string& address :
       {"unix:path=" + (directory / "missing"), "unix:path=" + (directory / "bus"), std::string("no address at all")}) {
    EXPECT_FALSE(platform::SessionBus::connect(address)) << address;
  }
  // Without the variable, connectToSession() falls back to the runtime directory and meets the
  // same regular file.
  const ScopedVariable noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const ScopedVariable runtime("XDG_RUNTIME_DIR", directory.path().c_str());
  EXPECT_FALSE(platform::SessionBus::connectToSession()) << "the runtime directory's socket is no bus";
}

// GoogleTest builds a new fixture for each test, so each has its own daemon, and one that stops it
// does not disturb the others. The assertion in SetUp() keeps the test body from running without a
// bus.
class SessionBusOnAPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.ready()) << "dbus-daemon did not start"; }
  platform::SessionBus connect() {
    auto connection = platform::SessionBus::connect(bus_.address());
    if (!connection) ADD_FAILURE() << "no connection";
    return std::move(*connection);
  }
  PrivateBus bus_;
};

TEST_F(SessionBusOnAPrivateBus, BroadcastsTheSignalWithItsStringEntries) {
  Peer companion(bus_.address());
  ASSERT_TRUE(companion.started() && companion.listen("io.shotlux.Test"));
  auto connection = connect();
  ASSERT_TRUE(connection.emitSignal("/io/shotlux/Test", "io.shotlux.Test", "request",
                                    {{"id", "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"}, {"other", "x"}},
                                    inSeconds(generous)));
  const auto received = companion.awaitSignal();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->path, "/io/shotlux/Test");
  EXPECT_EQ(received->interface, "io.shotlux.Test");
  EXPECT_EQ(received->member, "request");
  EXPECT_EQ(received->signature, "a{sv}");
  EXPECT_EQ(received->destination, "") << "a broadcast";
  EXPECT_TRUE(received->complete);
  const std::vector<std::pair<std::string, std::string>> expected = {{"id", "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"},
                                                                     {"other", "x"}};
  EXPECT_EQ(received->entries, expected);
}

TEST_F(SessionBusOnAPrivateBus, TellsWhetherANameHasAnOwner) {
  auto connection = connect();
  // Comparing the optional with false also tells "no owner" from "no answer": nullopt is not equal
  // to false.
  EXPECT_EQ(connection.nameHasOwner("io.shotlux.Owned", inSeconds(generous)), false);
  Peer owner(bus_.address());
  ASSERT_TRUE(owner.started() && owner.own("io.shotlux.Owned"));
  EXPECT_EQ(connection.nameHasOwner("io.shotlux.Owned", inSeconds(generous)), true);
  // Bus names are case-sensitive, so the lower-case spelling is a different name without an owner.
  EXPECT_EQ(connection.nameHasOwner("io.shotlux.owned", inSeconds(generous)), false);
}

TEST_F(SessionBusOnAPrivateBus, AsksForAStartWithoutWaitingForTheService) {
  // The service never takes its name, so a start that waited for the reply would last seconds.
  const std::string marker = bus_.path("started");
  const std::string script = bus_.path("service.sh");
  // The marker is written before the sleep, so it shows that the script ran even though the
  // service never answers.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\nsleep 3\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(bus_.services() + "/io.shotlux.Activated.service")
      << "[D-BUS Service]\nName=io.shotlux.Activated\nExec=" << script << "\n";

  auto connection = connect();
  const double start = platform::monotonicSeconds();
  EXPECT_TRUE(connection.requestServiceStart("io.shotlux.Activated", inSeconds(generous)));
  // Well below the script's 3 s sleep, yet with room for a slow machine.
  EXPECT_LT(platform::monotonicSeconds() - start, 1.5);
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

TEST_F(SessionBusOnAPrivateBus, FailsQuicklyOnceTheBusIsGone) {
  auto connection = connect();
  // A full round trip first, so that the connection is established and the failures below come
  // from losing it.
  ASSERT_EQ(connection.nameHasOwner("io.shotlux.Any", inSeconds(generous)), false);
  bus_.stop();
  const double start = platform::monotonicSeconds();
  EXPECT_EQ(connection.nameHasOwner("io.shotlux.Any", inSeconds(generous)), std::nullopt);
  EXPECT_FALSE(connection.emitSignal("/a", "io.shotlux.Test", "request", {}, inSeconds(generous)));
  EXPECT_FALSE(connection.requestServiceStart("io.shotlux.Any", inSeconds(generous)));
  // The three operations together must take less than a single deadline, so none of them can have
  // waited its own out.
  EXPECT_LT(platform::monotonicSeconds() - start, generous);
}

// A socket that takes connections into its backlog and never says a word.
class SilentBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel completes a connection to a listening Unix socket without an accept(), so the
    // client gets through and then waits for an authentication reply that does not come.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_ = directory_ / "bus";
    // One byte less than the array holds, so the zeroed last byte remains as the terminator.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
  }
  void TearDown() override { ::close(listener_); }
  TemporaryDirectory directory_;
  std::string path_;
  int listener_ = -1;
};

TEST_F(SilentBus, EveryOperationEndsAtItsOwnTimeout) {
  auto connection = platform::SessionBus::connect("unix:path=" + path_);
  ASSERT_TRUE(connection) << "connecting itself does not wait for the bus";
  constexpr double timeout = 0.1;
  // Accepts 0.09 s to 1.1 s for the 0.1 s timeout. The lower bound shows that the operation really
  // waited and did not fail at once; the upper one leaves room for scheduling delays.
  const auto within = [](auto operation) {
    const double start = platform::monotonicSeconds();
    operation();
    const double elapsed = platform::monotonicSeconds() - start;
    return elapsed >= timeout * 0.9 && elapsed < timeout + 1.0;
  };
  EXPECT_TRUE(within([&] { EXPECT_EQ(connection->nameHasOwner("io.shotlux.Any", inSeconds(timeout)), std::nullopt); }));
  EXPECT_TRUE(
      within([&] { EXPECT_FALSE(connection->emitSignal("/a", "io.shotlux.Test", "m", {}, inSeconds(timeout))); }));
  EXPECT_TRUE(within([&] { EXPECT_FALSE(connection->requestServiceStart("io.shotlux.Any", inSeconds(timeout))); }));
  // Still has something to wait for, as the messages of the earlier operations on this connection
  // could not leave.
  EXPECT_TRUE(within([&] { EXPECT_FALSE(connection->flush(inSeconds(timeout))); }));
}

}  // namespace
