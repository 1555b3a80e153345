// Which backend the companion opens, against real servers: a headless sway
// (with a test window), a headless weston (which offers no capture) and Xvfb.

#include "Companion/Session/OpenDesktop.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Wayland/testing/Compositor.h"
#include "Companion/X11/testing/XvfbServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace companion {
namespace {

using testing::Compositor;
using testing::CompositorKind;
using testing::CompositorOptions;

// Members are destroyed in reverse order of declaration: the window goes before the sway it was
// opened on.
struct Servers {
  std::unique_ptr<Compositor> sway, weston;
  std::unique_ptr<testing::TestWindow> window;
  std::unique_ptr<testing::XvfbServer> xvfb;
};
// Null outside the environment's SetUp and TearDown; the tests borrow the servers and never own
// them.
Servers* servers = nullptr;

// Starts the servers once for the whole run, since starting them for each test would be slow; the
// tests share them and must leave them as they found them.
class ServersEnvironment : public ::testing::Environment {
 public:
  // An ASSERT leaves this function at the first server that fails, with the later members still
  // null. GoogleTest then runs none of the tests, so none meets a null server.
  void SetUp() override {
    servers = new Servers;
    servers->sway = std::make_unique<Compositor>(CompositorOptions{.width = 320, .height = 200});
    ASSERT_EQ(servers->sway->failure(), "");
    servers->weston = std::make_unique<Compositor>(CompositorOptions{.kind = CompositorKind::weston});
    ASSERT_EQ(servers->weston->failure(), "");
    // The listing tests look for this app name and title, and for exactly one window, so a second
    // window on this sway would fail them.
    servers->window = std::make_unique<testing::TestWindow>(
        *servers->sway, testing::TestWindowSpec{"shotlux.session", "Session test", 100, 100, 0x00FF00});
    ASSERT_TRUE(servers->window->ready());
    // The size differs from sway's 320x200 on purpose of the checks: the dimensions of a capture
    // tell which server it came from.
    servers->xvfb = std::make_unique<testing::XvfbServer>(testing::XvfbOptions{.screen = "640x480x24"});
    ASSERT_TRUE(servers->xvfb->running());
  }
  void TearDown() override {
    delete servers;
    servers = nullptr;
  }
};

// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// The session's variables for one test; everything else about displays unset.
struct Session {
  const char* waylandDisplay = nullptr;
  // Null does not mean unset here: open puts an empty scratch directory in its place.
  const char* runtimeDirectory = nullptr;
  const char* display = nullptr;
  const char* swaySocket = nullptr;
};

class OpenDesktopTest : public ::testing::Test {
 protected:
  // Stops a test with a message instead of letting it dereference a null pointer.
  void SetUp() override { ASSERT_NE(servers, nullptr); }

  // Opens the desktop while the variables are in place. The ScopedVariable objects end with this
  // function, so the caller uses the desktop after they are gone.
  OpenedDesktop open(const Session& session) {
    ScopedVariable wayland("WAYLAND_DISPLAY", session.waylandDisplay);
    // With no WAYLAND_DISPLAY the companion searches this directory for wayland-* sockets; an
    // empty one keeps the real session of the machine out of the test.
    ScopedVariable runtime("XDG_RUNTIME_DIR",
                           session.runtimeDirectory ? session.runtimeDirectory : empty_.path().c_str());
    ScopedVariable display("DISPLAY", session.display);
    ScopedVariable sway("SWAYSOCK", session.swaySocket);
    // This and the next variable would steer the choice if they leaked in from the desktop the
    // tests are run on.
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", nullptr);
    ScopedVariable hyprland("HYPRLAND_INSTANCE_SIGNATURE", nullptr);
    const auto started = std::chrono::steady_clock::now();
    auto opened = openDesktop();
    // The bus probe may take 500 ms and the globals probe 1000 ms, so 1.5 s remain for opening the
    // backend itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "bounded";
    return opened;
  }

  // The size of the screen the desktop captures.
  std::pair<std::uint32_t, std::uint32_t> screenSize(Desktop& desktop) {
    const CaptureResult result = desktop.capture({.screen = true, .out = output_ / "screen.png"});
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return {};
    }
    // A file that does not decode gives 0x0, as a failed capture does, which matches no size the
    // tests expect.
    const auto png = testing::decodePngFile(output_ / "screen.png");
    return png ? std::pair(png->width, png->height) : std::pair(0u, 0u);
  }

  TemporaryDirectory empty_, output_;
};

TEST_F(OpenDesktopTest, X11WhenThereIsNoWaylandSession) {
  const auto desktop = open({.display = servers->xvfb->display().c_str()});
  ASSERT_TRUE(desktop) << desktop.error().message;
  EXPECT_EQ(screenSize(**desktop), std::pair(640u, 480u));
}

TEST_F(OpenDesktopTest, SwayWhenItsSessionIsThereAlsoWithAnXDisplay) {
  const Compositor& sway = *servers->sway;
  // Runs once without DISPLAY and once with a working one. The cast gives both list elements the
  // same type, without which the loop's list could not be deduced.
  for (const char* display : {static_cast<const char*>(nullptr), servers->xvfb->display().c_str()}) {
    const auto desktop = open({.waylandDisplay = sway.waylandDisplay().c_str(),
                               .runtimeDirectory = sway.runtimeDirectory().c_str(),
                               .display = display,
                               .swaySocket = sway.swaySocket().c_str()});
    ASSERT_TRUE(desktop) << desktop.error().message;
    EXPECT_EQ(screenSize(**desktop), std::pair(320u, 200u)) << "Wayland wins over DISPLAY " << (display ? display : "");
    const ListResult listed = (*desktop)->listWindows();
    ASSERT_TRUE(listed.has_value());
    const auto& windows = *listed.value().windows;
    // Fatal on a mismatch, because the lines below index the first window.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Session test");
    EXPECT_TRUE(windows[0].rect && windows[0].pid) << "from sway's IPC";
  }
}

// Covers the second choice in openChosen: the first one yields unsupported, the globals are then
// probed, and the screencopy interface among them turns the answer into wlroots.
TEST_F(OpenDesktopTest, AWlrootsCompositorIsKnownByItsGlobals) {
  // No SWAYSOCK and no WAYLAND_DISPLAY: the socket in the runtime directory, and screencopy among its globals.
  const auto desktop = open({.runtimeDirectory = servers->sway->runtimeDirectory().c_str()});
  ASSERT_TRUE(desktop) << desktop.error().message;
  const ListResult listed = (*desktop)->listWindows();
  ASSERT_TRUE(listed.has_value());
  const auto& windows = *listed.value().windows;
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].app, "shotlux.session");
  // Also shows that the wlroots backend answered, since the sway backend would have filled in
  // both.
  EXPECT_FALSE(windows[0].rect || windows[0].pid) << "foreign-toplevel tells neither";
  EXPECT_EQ(screenSize(**desktop), std::pair(320u, 200u));
}

// DISPLAY names a running Xvfb, so a fallback to X11 would succeed and be caught here.
// XDG_CURRENT_DESKTOP is unset, which leaves the probed globals as the source of the name weston.
TEST_F(OpenDesktopTest, AnUnsupportedCompositorIsNamedAndNothingIsCaptured) {
  const Compositor& weston = *servers->weston;
  const auto desktop = open({.waylandDisplay = weston.waylandDisplay().c_str(),
                             .runtimeDirectory = weston.runtimeDirectory().c_str(),
                             .display = servers->xvfb->display().c_str()});
  ASSERT_FALSE(desktop) << "never the X display of a Wayland session";
  EXPECT_EQ(desktop.error().message,
            "cannot capture on this Wayland session: weston is not supported; it offers none of the capture "
            "interfaces the companion knows (wlr-screencopy, KWin's ScreenShot2, Mutter's ScreenCast)");
}

// The probe for globals fails before the second choice, and openChosen passes its error on instead
// of calling the session unsupported.
TEST_F(OpenDesktopTest, AWaylandDisplayWithNobodyBehindItSaysSo) {
  const auto desktop = open({.waylandDisplay = "wayland-none-here"});
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().message,
            "cannot connect to the Wayland display wayland-none-here: No such file or directory");
}

}  // namespace
}  // namespace companion
