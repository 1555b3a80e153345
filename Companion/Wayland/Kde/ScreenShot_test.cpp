// The pixel pipe against a stand-in for KWin's ScreenShot2 on a private bus:
// a peer that sends fewer pixels than its reply announced, then closes the
// pipe, is seen at once, not at the deadline.

#include "Companion/Wayland/Kde/ScreenShot.h"

#include "Platform/Deadline.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace companion::kde {
namespace {

// A row is 64 * 4 = 256 bytes and the whole image 256 * 64 = 16384 bytes. That fits into a Linux
// pipe's usual 64 KiB, so the fake can write it all before anyone reads.
constexpr std::uint32_t side = 64, stride = side * 4;
constexpr std::uint32_t qtRgb32 = 4;

// Answers CaptureActiveScreen with a side x side RGB32 image, but writes
// only `sentBytes` of its pixels into the pipe before closing it.
class ShortKwin {
 public:
  // The connection is set up completely before the thread starts. From then until the destructor
  // has joined the thread, only the thread uses it, since one sd-bus connection must not be used
  // from several threads at once.
  ShortKwin(const std::string& address, std::size_t sentBytes) : sentBytes_(sentBytes) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Makes sd-bus greet the bus daemon on start and get a unique name; without that the
    // connection could not own org.kde.KWin.
    sd_bus_set_bus_client(bus_, 1);
    // The name comes last, so that whoever finds org.kde.KWin on the bus finds the object too.
    // With flags 0 the request fails while another connection owns the name, and ready() then
    // tells.
    ready_ = sd_bus_start(bus_) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", table,
                                      this) >= 0 &&
             sd_bus_request_name(bus_, "org.kde.KWin", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stopping_) {
        // 0 means nothing was left to process. The wait is at most 20'000 microseconds, so the
        // loop sees stopping_ about 20 ms after it is set, even on a quiet bus.
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  // The thread must have ended before the connection is closed under it. Closing also gives up the
  // bus name, which the next fake in the same test asks for.
  ~ShortKwin() {
    stopping_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

 private:
  // Runs on the fake's thread, inside sd_bus_process. The options are skipped unread, only to
  // reach the pipe's descriptor behind them; a negative return makes sd-bus answer with an error.
  static int captureActiveScreen(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& fake = *static_cast<ShortKwin*>(userdata);
    int pipe = -1;
    if (sd_bus_message_skip(call, "a{sv}") < 0 || sd_bus_message_read(call, "h", &pipe) < 0) return -EINVAL;
    const int ours = ::dup(pipe);  // the call's own copy closes with the call
    // The reply announces the full 16384 bytes whatever sentBytes_ says; that mismatch is what the
    // short cases are about. The keys and types are those that readResults looks for.
    const int replied = sd_bus_reply_method_return(call, "a{sv}", 5, "type", "s", "raw", "format", "u", qtRgb32,
                                                   "width", "u", side, "height", "u", side, "stride", "u", stride);
    const std::vector<char> pixels(fake.sentBytes_, '\x7f');
    // Writing 0 bytes returns 0 and so is no failure. The reader sees the end of the pipe only
    // when both this duplicate and the descriptor in the call's message are closed, the latter
    // after this handler returns.
    if (::write(ours, pixels.data(), pixels.size()) < 0) ADD_FAILURE() << "cannot write the pixels";
    ::close(ours);
    return replied;
  }

  // Static, because sd-bus keeps using the table after the registration. The flag lets sd-bus pass
  // the call on without checking the caller's privileges.
  static constexpr sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CaptureActiveScreen", "a{sv}h", "a{sv}", captureActiveScreen, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::size_t sentBytes_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The client's side of the private bus. The caller owns the connection and must close it; a failed
// start frees it here and gives nullptr.
sd_bus* connectTo(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// One complete image and two short ones, with 100 and with 0 of the 16384 bytes. The fake of each
// round is destroyed before the next one is made, so that the name org.kde.KWin is free again.
TEST(ScreenShotPipe, PixelsThatEndEarlyAreReportedAtOnce) {
  PrivateBus privateBus;
  ASSERT_TRUE(privateBus.ready()) << "dbus-daemon did not start";
  const struct {
    std::size_t sent;
    std::optional<std::string> error;
  } cases[] = {
      {std::size_t(stride) * side, std::nullopt},
      {100, "KWin's screenshot pixels ended early"},
      {0, "KWin's screenshot pixels ended early"},
  };
  for (const auto& c : cases) {
    ShortKwin kwin(privateBus.address(), c.sent);
    ASSERT_TRUE(kwin.ready());
    sd_bus* bus = connectTo(privateBus.address());
    ASSERT_NE(bus, nullptr);
    const auto started = platform::SteadyClock::now();
    const ScreenShotResult shot = captureActiveScreen(bus, platform::Deadline::after(std::chrono::seconds(6)));
    const std::chrono::duration<double> seconds = platform::SteadyClock::now() - started;
    // Closed before the assertions, which may leave the test early.
    sd_bus_flush_close_unref(bus);
    if (c.error) {
      ASSERT_FALSE(shot.has_value()) << c.sent;
      EXPECT_EQ(shot.error().message, *c.error) << c.sent;
      // A capture that missed the end of the pipe would wait for its deadline of 6 seconds; the
      // limit of 3 lies well below that and still leaves room for a slow machine.
      EXPECT_LT(seconds.count(), 3.0) << c.sent << ": the end of the pipe is seen, not the deadline";
    } else {
      ASSERT_TRUE(shot.has_value()) << shot.error().message;
      const auto* image = std::get_if<RawImage>(&*shot);
      // The result may also hold a Declined, for which get_if gives nullptr.
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->bytes.size(), std::size_t(stride) * side);
    }
  }
}

// A KWin that takes no screenshots: CaptureActiveScreen answers with the
// given D-Bus error (or is not there at all when `errorName` is empty), and
// /Compositor tells `compositing` ("" for a KWin without that property).
class RefusingKwin {
 public:
  // An empty string leaves out the object it belongs to, and sd-bus itself then answers calls to
  // that path with an unknown-object error. The name may be taken before the objects exist here,
  // since no call is processed until the thread runs.
  RefusingKwin(const std::string& address, std::string errorName, std::string compositing)
      : errorName_(std::move(errorName)), compositing_(std::move(compositing)) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ready_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.kde.KWin", 0) >= 0;
    if (!errorName_.empty()) {
      ready_ = ready_ && sd_bus_add_object_vtable(bus_, nullptr, "/org/kde/KWin/ScreenShot2",
                                                  "org.kde.KWin.ScreenShot2", screenShotTable, this) >= 0;
    }
    if (!compositing_.empty()) {
      ready_ = ready_ && sd_bus_add_object_vtable(bus_, nullptr, "/Compositor", "org.kde.kwin.Compositing",
                                                  compositingTable, this) >= 0;
    }
    thread_ = std::thread([this] {
      while (!stopping_) {
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~RefusingKwin() {
    stopping_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

 private:
  // The error's name comes from the test case, its text is fixed. The expected messages contain
  // that text, which shows that capture passes on what KWin said.
  static int refuse(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& fake = *static_cast<RefusingKwin*>(userdata);
    return sd_bus_reply_method_errorf(call, fake.errorName_.c_str(), "Screenshot got cancelled");
  }
  // Appends only the string; sd-bus wraps it in the variant that compositingType reads.
  static int type(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<RefusingKwin*>(userdata)->compositing_.c_str());
  }

  static constexpr sd_bus_vtable screenShotTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CaptureActiveScreen", "a{sv}h", "a{sv}", refuse, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};
  // With offset 0 the getter receives the registered pointer unchanged, so type() can cast it back
  // to the RefusingKwin.
  static constexpr sd_bus_vtable compositingTable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("compositingType", "s", type, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};

  std::string errorName_, compositing_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Follows the error branches of capture. A cancelled or absent ScreenShot2 leads to the question
// how KWin composites: "qpainter" and "none" give the OpenGL advice, "gl2" and no answer give
// KWin's own words. ScreenShot2's Error.Unknown is not one of the bus's unknown-object errors, so
// it skips that question even with "qpainter".
TEST(ScreenShotRefusal, SaysWhenKwinNeedsOpenGLAndElseWhatKwinSaid) {
  PrivateBus privateBus;
  ASSERT_TRUE(privateBus.ready()) << "dbus-daemon did not start";
  const std::string needsOpenGL =
      "KWin takes screenshots only while it composites with OpenGL, and here it paints with QPainter, in software "
      "(no usable GPU or OpenGL driver): give the session a working OpenGL driver, or a GPU, and log in again";
  const struct {
    const char* errorName;  // "" : no ScreenShot2 at all
    const char* compositing;
    std::string expected;
  } cases[] = {
      {"", "qpainter", needsOpenGL},
      {"org.kde.KWin.ScreenShot2.Error.Cancelled", "qpainter", needsOpenGL},
      {"org.kde.KWin.ScreenShot2.Error.Cancelled", "gl2", "KWin cancelled the screenshot: Screenshot got cancelled"},
      {"org.kde.KWin.ScreenShot2.Error.Cancelled", "", "KWin cancelled the screenshot: Screenshot got cancelled"},
      {"org.kde.KWin.ScreenShot2.Error.Cancelled", "none",
       "KWin takes screenshots only while it composites with OpenGL, and here it does not composite (no usable GPU "
       "or OpenGL driver): give the session a working OpenGL driver, or a GPU, and log in again"},
      {"org.kde.KWin.ScreenShot2.Error.Unknown", "qpainter",
       "KWin could not take the screenshot: Screenshot got cancelled"},
  };
  for (const auto& c : cases) {
    RefusingKwin kwin(privateBus.address(), c.errorName, c.compositing);
    ASSERT_TRUE(kwin.ready());
    sd_bus* bus = connectTo(privateBus.address());
    ASSERT_NE(bus, nullptr);
    const ScreenShotResult shot = captureActiveScreen(bus, platform::Deadline::after(std::chrono::seconds(6)));
    sd_bus_flush_close_unref(bus);
    ASSERT_FALSE(shot.has_value()) << c.errorName;
    EXPECT_EQ(shot.error().message, c.expected) << c.errorName << " / " << c.compositing;
  }
  // No ScreenShot2 on a KWin that says nothing of its compositing: what the bus said.
  RefusingKwin silent(privateBus.address(), "", "");
  ASSERT_TRUE(silent.ready());
  sd_bus* bus = connectTo(privateBus.address());
  ASSERT_NE(bus, nullptr);
  const ScreenShotResult shot = captureActiveScreen(bus, platform::Deadline::after(std::chrono::seconds(6)));
  sd_bus_flush_close_unref(bus);
  ASSERT_FALSE(shot.has_value());
  // Only the start is compared, because the rest is the wording of the bus library.
  EXPECT_TRUE(shot.error().message.starts_with("KWin offers no screenshots (org.kde.KWin.ScreenShot2: "))
      << shot.error().message;
}

}  // namespace
}  // namespace companion::kde
