// The GNOME backend against a real headless GNOME Shell, started once for
// the whole binary (CTest runs it as one test), with test windows of our own.

#include "Companion/Wayland/Gnome/GnomeDesktop.h"

#include "Companion/Desktop/testing/CaptureRequests.h"
#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Session/OpenDesktop.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/testing/HeadlessGnomeShell.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace companion {
namespace {

using gnome::testing::HeadlessGnomeShell;
using testing::byApp;
using testing::byId;
using testing::decodePngFile;
using testing::screen;
using testsupport::waitFor;
using namespace std::chrono_literals;

constexpr std::uint32_t red = 0xE01010, green = 0x10C020;
constexpr std::int32_t solidWindowMargin = HeadlessGnomeShell::windowShadowMargin;  // the test window's shadows
constexpr std::uint32_t backWidth = 900, backHeight = 560, frontWidth = 700, frontHeight = 400;

std::vector<Window> listed(Desktop& desktop) {
  ListResult result = desktop.listWindows();
  if (!result) {
    ADD_FAILURE() << "list failed: " << result.error().message;
    return {};
  }
  return *result->windows;
}

// The shell, its environment for the test process, and two overlapping
// windows: "back" (red) opened first, "front" (green, focused) over it.
class GnomeDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell_ = new HeadlessGnomeShell();
    if (!shell_->failure().empty()) return;
    runtime_ = new ScopedVariable("XDG_RUNTIME_DIR", shell_->runtimeDirectory().c_str());
    bus_ = new ScopedVariable("DBUS_SESSION_BUS_ADDRESS", shell_->sessionBusAddress().c_str());
    wayland_ = new ScopedVariable("WAYLAND_DISPLAY", HeadlessGnomeShell::waylandDisplay);
    back_ = shell_->openWindow("io.shotlux.TestBack", "Gr\u00fc\u00dfe \u2014 back", backWidth, backHeight, "e01010")
                .release();
    front_ = shell_->openWindow("io.shotlux.TestFront", "front", frontWidth, frontHeight, "10c020").release();
  }
  static void TearDownTestSuite() {
    delete front_;
    delete back_;
    delete wayland_;
    delete bus_;
    delete runtime_;
    delete shell_;
  }

  void SetUp() override {
    ASSERT_TRUE(shell_->failure().empty()) << shell_->failure();
    ASSERT_TRUE(back_ && front_) << "the test windows did not show";
    auto opened = openGnomeDesktop();
    ASSERT_TRUE(opened) << opened.error().message;
    desktop_ = std::move(*opened);
    // The shell maps a window a moment after its first frame.
    ASSERT_TRUE(waitFor([this] { return listed(*desktop_).size() == 2; }, 5s));
    windows_ = listed(*desktop_);
  }

  const Window& front() const { return windows_.at(0); }
  const Window& back() const { return windows_.at(1); }

  CaptureResult capture(CaptureRequest request) {
    request.out = directory_ / "capture.png";
    return desktop_->capture(request);
  }

  static inline HeadlessGnomeShell* shell_ = nullptr;
  static inline ScopedVariable *runtime_ = nullptr, *bus_ = nullptr, *wayland_ = nullptr;
  static inline testsupport::Process *back_ = nullptr, *front_ = nullptr;
  std::unique_ptr<Desktop> desktop_;
  std::vector<Window> windows_;
  TemporaryDirectory directory_;
};

TEST_F(GnomeDesktopTest, ListsTheWindowsFrontToBackWithTheirFields) {
  ASSERT_EQ(windows_.size(), 2u);
  EXPECT_EQ(front().app, "io.shotlux.TestFront");
  EXPECT_EQ(front().title, "front");
  EXPECT_TRUE(front().focused);
  EXPECT_EQ(front().pid, static_cast<std::uint32_t>(front_->pid()));
  EXPECT_EQ(back().app, "io.shotlux.TestBack");
  EXPECT_EQ(back().title, "Gr\u00fc\u00dfe \u2014 back");
  EXPECT_FALSE(back().focused);
  EXPECT_EQ(back().pid, static_cast<std::uint32_t>(back_->pid()));
  // The frame is the window's geometry, without the shadow margin it draws.
  ASSERT_TRUE(front().rect && back().rect);
  EXPECT_EQ(std::pair(front().rect->width, front().rect->height), std::pair(frontWidth, frontHeight));
  EXPECT_EQ(std::pair(back().rect->width, back().rect->height), std::pair(backWidth, backHeight));
  for (const Window& window : windows_) {
    EXPECT_GT(window.id, 0);
    EXPECT_LE(window.id, 9'999'999'999) << "at most 10 digits";
  }
  EXPECT_NE(front().id, back().id);
  EXPECT_EQ(listed(*desktop_), windows_) << "ids stay the same";
  const auto another = openGnomeDesktop();
  ASSERT_TRUE(another) << another.error().message;
  EXPECT_EQ(listed(**another), windows_) << "also for another companion";
}

TEST_F(GnomeDesktopTest, CapturesTheScreenWithTheFrontWindowOverTheBack) {
  const CaptureResult result = capture(screen());
  ASSERT_EQ(result, CaptureResult(Captured{directory_ / "capture.png", 1280, 720}));
  const auto png = decodePngFile(directory_ / "capture.png");
  ASSERT_TRUE(png);
  // Checked below the shell's top bar and the notification it shows at the
  // start; the front window's shadows (the test window's margin) cover too.
  const Rect checked{0, 150, 1280, 570};
  const Rect f = *front().rect, b = *back().rect;
  const Rect frontWithShadows{f.x - solidWindowMargin, f.y - solidWindowMargin, f.width + 2 * solidWindowMargin,
                              f.height + 2 * solidWindowMargin};
  const auto contains = [](const Rect& area, std::int32_t x, std::int32_t y) {
    return x >= area.x && y >= area.y && x < area.x + std::int64_t{area.width} &&
           y < area.y + std::int64_t{area.height};
  };
  int frontSeen = 0, backSeen = 0;
  for (std::int32_t y = checked.y; y < checked.y + std::int32_t(checked.height); y += 5) {
    for (std::int32_t x = 0; x < std::int32_t(checked.width); x += 5) {
      const std::uint32_t pixel = png->pixel(std::uint32_t(x), std::uint32_t(y));
      if (contains(f, x, y)) {
        ASSERT_EQ(pixel, green) << x << "," << y;
        ++frontSeen;
      } else if (contains(b, x, y) && !contains(frontWithShadows, x, y)) {
        ASSERT_EQ(pixel, red) << x << "," << y;
        ++backSeen;
      }
    }
  }
  EXPECT_GT(frontSeen, 100);
  EXPECT_GT(backSeen, 100);
}

TEST_F(GnomeDesktopTest, CapturesACoveredWindowWholeWithoutItsShadows) {
  ASSERT_TRUE(intersection(*front().rect, *back().rect).width > 0) << "the windows overlap";
  const CaptureResult result = capture(byId(back().id));
  ASSERT_EQ(result, CaptureResult(Captured{directory_ / "capture.png", backWidth, backHeight}));
  const auto png = decodePngFile(directory_ / "capture.png");
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->uniform(0, 0, backWidth, backHeight, red));
}

TEST_F(GnomeDesktopTest, CapturesAnAppsFrontWindowAndByDefaultTheFocusedOne) {
  struct Case {
    CaptureRequest request;
    std::uint32_t width, height, colour;
  };
  const Case cases[] = {
      {byApp("TESTBACK"), backWidth, backHeight, red},
      {byApp("shotlux"), frontWidth, frontHeight, green},  // both match: the front one
      {CaptureRequest{}, frontWidth, frontHeight, green},
  };
  for (const Case& c : cases) {
    const CaptureResult result = capture(c.request);
    ASSERT_EQ(result, CaptureResult(Captured{directory_ / "capture.png", c.width, c.height}));
    const auto png = decodePngFile(directory_ / "capture.png");
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->uniform(0, 0, c.width, c.height, c.colour)) << c.request.app.value_or("(default)");
  }
}

TEST_F(GnomeDesktopTest, SaysWhyItCannotCapture) {
  EXPECT_EQ(capture(byId(5)), CaptureResult(platform::failure("no window with id 5 is on screen")));
  EXPECT_EQ(capture(byId(99'999'999'999)),
            CaptureResult(platform::failure("no window with id 99999999999 is on screen")));
  EXPECT_EQ(capture(byApp("nothing like it")),
            CaptureResult(platform::failure("no window of an app matching \"nothing like it\"")));
  const CaptureResult unwritable = desktop_->capture(screen("/nonexistent/directory/x.png"));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_TRUE(unwritable.error().message.starts_with("cannot write /nonexistent/directory/x.png"))
      << unwritable.error().message;
}

// The right end of the top bar, where GNOME shows its screen-sharing
// indicator while a screen cast runs.
std::vector<std::uint32_t> statusArea(const std::string& path) {
  const auto png = decodePngFile(path);
  std::vector<std::uint32_t> pixels;
  if (!png) return pixels;
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 960; x < 1280; ++x) pixels.push_back(png->pixel(x, y));
  }
  return pixels;
}

TEST_F(GnomeDesktopTest, WithoutTheExtensionListingGivesTheAdviceAndTheScreenStillWorks) {
  const std::string throughShell = directory_ / "shell.png", throughCast = directory_ / "cast.png";
  ASSERT_TRUE(desktop_->capture(screen(throughShell)).has_value());
  ASSERT_TRUE(shell_->setExtensionEnabled(false));
  EXPECT_TRUE(waitFor([this] { return !desktop_->listWindows().has_value(); }, 5s));
  const std::string advice = gnome::extensionAdvice(shell_->shellMajor());
  const ListResult refused = desktop_->listWindows();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, advice);
  EXPECT_EQ(capture(CaptureRequest{}), CaptureResult(platform::failure(advice)));
  EXPECT_EQ(capture(byId(front().id)), CaptureResult(platform::failure(advice)));
  EXPECT_TRUE(desktop_->capture(screen(throughCast)).has_value());
  ASSERT_TRUE(shell_->setExtensionEnabled(true));
  // Refusals are expected until the shell has loaded the extension again.
  EXPECT_TRUE(waitFor(
      [this] {
        const ListResult result = desktop_->listWindows();
        return result.has_value() && result.value().windows->size() == 2;
      },
      15s));

  // The screen cast puts the indicator into its own picture; the shell's
  // picture, before and after, shows the top bar as the user sees it. The
  // shell takes the indicator down once the cast has ended, which on a busy
  // machine (CI runs the roots' suites beside) takes seconds.
  const auto shown = statusArea(throughShell);
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(statusArea(throughCast), shown) << "the screen cast's indicator";
  const std::string again = directory_ / "again.png";
  EXPECT_TRUE(
      waitFor([&] { return desktop_->capture(screen(again)).has_value() && statusArea(again) == shown; }, 15s))
      << "a capture through the shell shows no indicator";
}

TEST_F(GnomeDesktopTest, TheSessionIsRecognisedFromTheBus) {
  ScopedVariable noDesktop("XDG_CURRENT_DESKTOP", nullptr);
  ScopedVariable noX11("DISPLAY", ":99");  // a Wayland session wins over X11
  const auto desktop = openDesktop();
  ASSERT_TRUE(desktop) << desktop.error().message;
  EXPECT_EQ(listed(**desktop), windows_);
}

}  // namespace
}  // namespace companion
