// The GNOME backend's screen-cast steps against a stand-in for GNOME Shell
// and Mutter on a private bus: what it asks, that every session it makes is
// stopped, that it waits no longer than its deadline, and Mutter's ids that
// need a stand-in.

#include "Companion/Wayland/Gnome/GnomeDesktop.h"

#include "Companion/Desktop/testing/CaptureRequests.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Platform/MonotonicClock.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace companion {
namespace {

using testing::byId;
using testing::screen;

constexpr std::uint64_t longShellId = 20'000'000'000;  // too long to list: gets a stand-in
constexpr const char* sessionPath = "/org/gnome/Mutter/ScreenCast/Session/u1";
// No object is registered at this path; it appears in the replies and as the origin of the signal.
constexpr const char* streamPath = "/org/gnome/Mutter/ScreenCast/Stream/u1";

// The three ways the fake can act: carry a cast through to the signal, answer Start and then send
// nothing, or refuse RecordWindow so that Start is not reached.
enum class Mutter { announcesStream, staysSilent, refusesWindows };

// org.gnome.Shell (with the companion's extension) and org.gnome.Mutter.ScreenCast.
class FakeGnome {
 public:
  // The names are requested last, so that whoever finds them on the bus also finds the objects
  // behind them. The thread starts after the setup, which therefore has the connection to itself;
  // failures are kept in ready_ for the test to check.
  FakeGnome(const std::string& address, Mutter behaviour) : behaviour_(behaviour) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ready_ = sd_bus_start(bus_) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/io/shotlux/Shotlux/GnomeShell", "io.shotlux.Shotlux.GnomeShell",
                                      shellTable, this) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                                      castTable, this) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, sessionPath, "org.gnome.Mutter.ScreenCast.Session", sessionTable,
                                      this) >= 0 &&
             sd_bus_request_name(bus_, "org.gnome.Shell", 0) >= 0 &&
             sd_bus_request_name(bus_, "org.gnome.Mutter.ScreenCast", 0) >= 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The thread has to be joined before the connection is closed, since sd-bus connections must not
  // be used from two threads at once.
  ~FakeGnome() {
    stopping_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }
  // Returns a copy, as the serving thread may append while the test compares.
  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    while (!stopping_) {
      // A result of 0 means nothing is left to handle. The wait is in microseconds, so stopping_
      // is looked at again after 20 ms at the latest and the destructor is not held up for long.
      if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 20'000);
    }
  }
  void record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  static FakeGnome& of(void* userdata) { return *static_cast<FakeGnome*>(userdata); }

  // Answers with an array of one window, followed by the pair 1280, 720. The call is not recorded,
  // so the lists the tests compare hold screen-cast calls alone.
  static int listWindows(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(call, &reply);
    sd_bus_message_append(reply, "a(tssss(iiii)(iiii)ib)(ii)", 1, longShellId, "io.shotlux.Far", "", "", "far", 10, 40,
                          100, 100, 10, 40, 100, 100, 4242, 1, 1280, 720);
    // Without a bus given, sd-bus sends on the one the message belongs to. Sending takes its own
    // reference, so ours is dropped either way.
    const int sent = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent;
  }
  static int createSession(sd_bus_message* call, void* userdata, sd_bus_error*) {
    of(userdata).record("CreateSession");
    return sd_bus_reply_method_return(call, "o", sessionPath);
  }
  static int recordMonitor(sd_bus_message* call, void* userdata, sd_bus_error*) {
    of(userdata).record("RecordMonitor");
    return sd_bus_reply_method_return(call, "o", streamPath);
  }
  // Walks the options whatever their order and notes the window id, giving for example
  // "RecordWindow 20000000000". The entry is recorded before the refusal, so a refused call shows
  // up in calls() as well.
  static int recordWindow(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    std::string entry = "RecordWindow";
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      std::uint64_t id = 0;
      if (std::string(key) == "window-id" && sd_bus_message_read(call, "v", "t", &id) >= 0) {
        entry += " " + std::to_string(id);
      } else {
        // An unread value has to be skipped, or the entry could not be left and the walk would end
        // here.
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    of(userdata).record(entry);
    if (of(userdata).behaviour_ == Mutter::refusesWindows) {
      // Returns a negative errno, which makes sd-bus answer with this error; its text is what the
      // companion's message ends with.
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "Unknown window");
    }
    return sd_bus_reply_method_return(call, "o", streamPath);
  }
  // Replies before it emits the signal, so the companion may have the answer to Start while the
  // node is still to come and has to wait for it.
  static int start(sd_bus_message* call, void* userdata, sd_bus_error*) {
    FakeGnome& fake = of(userdata);
    fake.record("Start");
    const int replied = sd_bus_reply_method_return(call, "");
    if (fake.behaviour_ == Mutter::announcesStream) {
      sd_bus_emit_signal(fake.bus_, streamPath, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", "u",
                         4242u);
    }
    return replied;
  }
  static int stop(sd_bus_message* call, void* userdata, sd_bus_error*) {
    of(userdata).record("Stop");
    return sd_bus_reply_method_return(call, "");
  }

  // ListWindows is the one shell method offered, so a capture can get its pixels only by way of
  // the screen cast.
  static constexpr sd_bus_vtable shellTable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ListWindows", "", "a(tssss(iiii)(iiii)ib)(ii)", listWindows, 0),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable castTable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("CreateSession", "a{sv}", "o", createSession, 0), SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable sessionTable[] = {SD_BUS_VTABLE_START(0),
                                                   SD_BUS_METHOD("RecordMonitor", "sa{sv}", "o", recordMonitor, 0),
                                                   SD_BUS_METHOD("RecordWindow", "a{sv}", "o", recordWindow, 0),
                                                   SD_BUS_METHOD("Start", "", "", start, 0),
                                                   SD_BUS_METHOD("Stop", "", "", stop, 0),
                                                   SD_BUS_VTABLE_END};

  // Set before the thread starts and not changed after, so the handlers read it without the lock.
  Mutter behaviour_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  // Guards calls_, which the serving thread fills and the test's thread reads.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

// A private bus with the stand-in on it, and no PipeWire anywhere: every
// stream the companion is told of fails at PipeWire.
class ScreenCastTest : public ::testing::Test {
 protected:
  // The variables have to be set before desktop() connects. With PIPEWIRE_REMOTE unset and an
  // empty runtime directory, PipeWire looks for its default socket there and finds none.
  void SetUp() override {
    ASSERT_TRUE(bus_.ready()) << "dbus-daemon did not start";
    address_ = std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
    runtime_ = std::make_unique<ScopedVariable>("XDG_RUNTIME_DIR", empty_.path().c_str());
    remote_ = std::make_unique<ScopedVariable>("PIPEWIRE_REMOTE", nullptr);
  }

  // Call it once the fake is ready, since it connects to the bus that the environment names at
  // that moment.
  std::unique_ptr<Desktop> desktop() {
    auto opened = openGnomeDesktop();
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? std::move(*opened) : nullptr;
  }

  CaptureResult capture(Desktop& desktop, CaptureRequest request) {
    request.out = empty_ / "x.png";
    return desktop.capture(request);
  }

  // Members go in reverse order: the variables are restored before the directory and the bus they
  // point to disappear.
  PrivateBus bus_;
  TemporaryDirectory empty_;
  std::unique_ptr<ScopedVariable> address_, runtime_, remote_;
};

// The calls once the session's Stop, which is sent without waiting, has come.
std::vector<std::string> callsAfterStop(FakeGnome& gnome) {
  // Gives up after 5 s and returns what has come, so a missing Stop shows as a difference in the
  // comparison and not as a hang. The check for an empty list comes first because back() needs an
  // element.
  const double end = platform::monotonicSeconds() + 5;
  while (platform::monotonicSeconds() < end && (gnome.calls().empty() || gnome.calls().back() != "Stop")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return gnome.calls();
}

TEST_F(ScreenCastTest, AWindowByItsStandInIdIsRecordedByMuttersIdAndTheSessionStopped) {
  FakeGnome gnome(bus_.address(), Mutter::announcesStream);
  ASSERT_TRUE(gnome.ready());
  const auto gnomeDesktop = desktop();
  const ListResult listed = gnomeDesktop->listWindows();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed.value().windows->size(), 1u);
  const Window& far = listed.value().windows->front();
  // 20,000,000,000 has 11 digits, one more than a listed id may have, so the window is listed
  // under the highest number of 10 digits.
  EXPECT_EQ(far.id, 9'999'999'999) << "a stand-in of 10 digits";
  EXPECT_EQ(far.pid, 4242u);

  // The failure at PipeWire is the expected end here: it shows that the node id arrived. The
  // recorded call then shows that the listed id was turned back into Mutter's own.
  const CaptureResult result = capture(*gnomeDesktop, byId(far.id));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("cannot connect to PipeWire")) << result.error().message;
  EXPECT_EQ(
      callsAfterStop(gnome),
      (std::vector<std::string>{"CreateSession", "RecordWindow " + std::to_string(longShellId), "Start", "Stop"}));
}

TEST_F(ScreenCastTest, ASessionThatAnnouncesNoStreamEndsAtTheDeadlineAndIsStopped) {
  FakeGnome gnome(bus_.address(), Mutter::staysSilent);
  ASSERT_TRUE(gnome.ready());
  const auto gnomeDesktop = desktop();
  const double start = platform::monotonicSeconds();
  EXPECT_EQ(capture(*gnomeDesktop, screen()),
            CaptureResult(platform::failure("GNOME's screen cast announced no stream in time")));
  const double waited = platform::monotonicSeconds() - start;
  // The lower bound tells a real wait from a step that failed early with the same message.
  EXPECT_GT(waited, 3.0) << "it waited for the stream";
  EXPECT_LT(waited, 10.0) << "the capture's deadline (5 s) bounds the wait, with a generous margin";
  EXPECT_EQ(callsAfterStop(gnome), (std::vector<std::string>{"CreateSession", "RecordMonitor", "Start", "Stop"}));
}

// The request names neither window nor app, so the one listed window is chosen. Start is absent
// from the calls because start returns as soon as the recording is refused, while Stop still comes
// from the destructor, the session having been made.
TEST_F(ScreenCastTest, ARefusalIsReportedAndTheSessionStopped) {
  FakeGnome gnome(bus_.address(), Mutter::refusesWindows);
  ASSERT_TRUE(gnome.ready());
  const auto gnomeDesktop = desktop();
  EXPECT_EQ(capture(*gnomeDesktop, CaptureRequest{}),
            CaptureResult(platform::failure("GNOME's screen cast refused to record the window: Unknown window")));
  EXPECT_EQ(callsAfterStop(gnome),
            (std::vector<std::string>{"CreateSession", "RecordWindow " + std::to_string(longShellId), "Stop"}));
}

}  // namespace
}  // namespace companion
