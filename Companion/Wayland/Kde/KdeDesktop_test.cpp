// The KDE backend against one real headless KWin (with Xwayland), started
// once for this whole binary: windows listed and captured through KWin's
// scripting and ScreenShot2, and the refusal of a companion without a
// desktop entry.

#include "Companion/Wayland/Kde/KdeDesktop.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Wayland/Kde/DesktopEntry.h"
#include "Companion/Wayland/Kde/testing/KwinServer.h"
#include "Companion/X11/testing/TestWindow.h"
#include "Platform/MonotonicClock.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace companion {
namespace {

using testing::decodePngFile;
using testing::KwinServer;

// Written as 0xRRGGBB, each with another dominant channel, so that neither the wrong window's
// pixels nor an image with red and blue swapped can match the expected colour.
constexpr std::uint32_t red = 0xE01010, green = 0x10C020, blue = 0x2040F0;

// Borrowed from KwinEnvironment, which owns the server: set once KWin runs and null again before
// it is destroyed. Tests that need KWin assert on it first, so that a failed start is reported
// instead of dereferenced.
KwinServer* server = nullptr;

class KwinEnvironment : public ::testing::Environment {
 public:
  // The assertion returns from SetUp when KWin did not start, so `server` stays null then. The
  // environment is exported before the pointer is published, because openKdeDesktop() finds the
  // bus and the Wayland display through environment variables.
  void SetUp() override {
    server_ = std::make_unique<KwinServer>(testing::KwinOptions{.xwayland = true});
    ASSERT_TRUE(server_->running()) << server_->failure();
    server_->exportEnvironment();
    server = server_.get();
  }
  void TearDown() override {
    // Cleared before the server goes, so that the pointer never refers to a destroyed object.
    server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<KwinServer> server_;
};

// Runs during static initialisation, before the tests are started from main. GoogleTest takes
// ownership of the environment and deletes it; the variable exists only to make the call happen.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new KwinEnvironment);

using Listed = platform::Result<std::vector<Window>>;

// Copies the windows out of the list and drops its version, so that tests can compare two listings
// by value and keep one after the list it came from is gone. A failed listing is passed on as the
// failure.
Listed listedOf(Desktop& desktop) {
  TRY_ASSIGN(const WindowList listed, desktop.listWindows());
  return *listed.windows;
}

// KWin without OpenGL compositing (KWin 6 on a machine without a GPU)
// takes no screenshots: there each capture must say so instead.
const std::string openGLRefusal =
    "KWin takes screenshots only while it composites with OpenGL, and here it paints with QPainter, in software (no "
    "usable GPU or OpenGL driver): give the session a working OpenGL driver, or a GPU, and log in again";

// Turns the result expected of a screenshot into the one this KWin can give: unchanged where it
// takes screenshots, else the OpenGL refusal. It fits only requests that get as far as the
// screenshot; those that fail while a window is chosen fail alike on both kinds of KWin.
CaptureResult onThisKwin(CaptureResult whereScreenshotsWork) {
  return server->takesScreenshots() ? whereScreenshotsWork : CaptureResult(platform::failure(openGLRefusal));
}

// Runs first (suites run in the order they are written): until this test
// binary has a desktop entry, KWin has never seen one for it.
TEST(KdeWithoutDesktopEntry, KwinsRefusalSaysWhatToInstall) {
  ASSERT_NE(server, nullptr);
  // No process can create directories under /proc, root included, so writing the desktop entry
  // fails whoever runs the test.
  const std::string unwritable = "/proc/shotlux-no-data-home";
  // Must be in place before the desktop is opened, since opening is what writes the entry. It
  // stays until the test ends, so the ensureDesktopEntry() call below fails in the same way and
  // yields the path that the expected message quotes.
  ScopedVariable dataHome("XDG_DATA_HOME", unwritable.c_str());
  auto opened = openKdeDesktop();
  ASSERT_TRUE(opened) << opened.error().message;
  const std::unique_ptr<Desktop> refused = std::move(*opened);
  const std::string executable = *kde::ownExecutable();
  const std::string out = server->runtimeDirectory() + "/refused.png";
  const auto entry = kde::ensureDesktopEntry(executable);
  ASSERT_FALSE(entry.authorised);
  EXPECT_TRUE(listedOf(*refused).has_value()) << "listing needs no entry";
  // Skipped only here, after the checks that hold without OpenGL: the entry is not authorised, and
  // windows are listed all the same.
  if (!server->takesScreenshots()) GTEST_SKIP() << "KWin composites with " << server->compositing();

  const CaptureResult result = refused->capture({.screen = true, .out = out});
  const CaptureResult expected = platform::failure(
      "KWin refused the screenshot: it serves only programs whose desktop entry has Exec=" + executable +
      " and X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2; install one (cmake --install puts it into "
      "<prefix>/share/applications), e.g. as " +
      entry.userEntryPath + " (the companion could not write it itself: cannot create " + unwritable +
      "/applications)");
  EXPECT_EQ(result, expected);
  // A refused capture must not leave an empty or partial file at the requested path.
  EXPECT_FALSE(fs::exists(out));
}

// Gives each test its own backend connection and output directory on the one shared KWin. Windows
// started with show() are remembered and stopped afterwards, because the tests count windows and
// rely on which one is in front.
class KdeDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    auto opened = openKdeDesktop();
    ASSERT_TRUE(opened) << opened.error().message;
    desktop_ = std::move(*opened);
    directory_ = fs::path(server->runtimeDirectory()) / "shots";
    fs::create_directories(directory_);
  }
  void TearDown() override {
    // Stops the windows first: one left over would appear in the next test's listing and break its
    // counts, and the test that expects no window at all.
    for (const pid_t window : windows_) server->stopWindow(window);
    desktop_.reset();
    fs::remove_all(directory_);
  }

  // Starts a client window filled with one colour and records its process for TearDown. KWin
  // activates a new window, so the order of calls decides the stacking: the window shown last is
  // listed first and is the default target of a capture.
  pid_t show(const std::string& app, const std::string& title, int width, int height, std::uint32_t rgb) {
    const pid_t pid = server->startWindow(app, title, width, height, rgb);
    EXPECT_GT(pid, 0) << "the test window " << app << " did not come up";
    windows_.push_back(pid);
    return pid;
  }

  // Reports a failed listing with ADD_FAILURE, since an ASSERT cannot be used in a function that
  // returns a value. The empty vector then makes the callers' size checks stop the test before
  // they index into it.
  std::vector<Window> windows() {
    Listed result = listedOf(*desktop_);
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return {};
    }
    return *result;
  }

  // A request without a path gets shot.png in the test's directory; a path given by the test is
  // kept.
  CaptureResult capture(CaptureRequest request) {
    if (request.out.empty()) request.out = outPath();
    return desktop_->capture(request);
  }

  std::string outPath(const std::string& name = "shot.png") const { return (directory_ / name).string(); }

  std::unique_ptr<Desktop> desktop_;
  std::vector<pid_t> windows_;
  fs::path directory_;
};

TEST_F(KdeDesktopTest, TheCompanionWritesItsOwnEntryAndKwinThenServesIt) {
  const std::string executable = *kde::ownExecutable();
  const auto entry = kde::ensureDesktopEntry(executable);  // written by SetUp's desktop already
  EXPECT_TRUE(entry.authorised);
  EXPECT_FALSE(entry.written);
  EXPECT_TRUE(entry.userEntryPath.starts_with(server->dataHome() + "/applications/io.shotlux.Shotlux-"))
      << entry.userEntryPath;
  const std::string out = outPath();
  EXPECT_EQ(capture({.screen = true, .out = out}), onThisKwin(Captured{out, 1280, 720}));
}

TEST_F(KdeDesktopTest, ListsWindowsFrontToBackWithTheirDetails) {
  // The title mixes two-byte and three-byte UTF-8 characters, to show that text survives the way
  // through the script and the bus. The literal is split before "e" because a hex escape takes
  // every hex digit after it: \x9F followed by e would be read as \x9Fe.
  const pid_t alpha = show("alpha.app",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
                           200, 100, red);
  const pid_t beta = show("beta.app", "Beta", 300, 150, green);
  const std::vector<Window> listed = windows();
  ASSERT_EQ(listed.size(), 2u) << ::testing::PrintToString(listed);
  const Window& front = listed[0];
  const Window& back = listed[1];
  EXPECT_EQ(front.app, "beta.app");
  EXPECT_EQ(front.title, "Beta");
  EXPECT_EQ(front.pid, static_cast<std::uint32_t>(beta));
  EXPECT_TRUE(front.focused) << "KWin activates a new window";
  ASSERT_TRUE(front.rect.has_value());
  EXPECT_EQ(front.rect->width, 300u);
  EXPECT_EQ(front.rect->height, 150u);
  EXPECT_EQ(back.app, "alpha.app");
  EXPECT_EQ(back.title,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(back.pid, static_cast<std::uint32_t>(alpha));
  EXPECT_FALSE(back.focused);
  ASSERT_TRUE(back.rect.has_value());
  EXPECT_EQ((std::pair{back.rect->width, back.rect->height}), (std::pair{200u, 100u}));
  for (const Window& window : listed) {
    EXPECT_GT(window.id, 0);
    EXPECT_LE(window.id, 9'999'999'999);
  }
  EXPECT_NE(front.id, back.id);

  // The same ids in every list, also from a companion that starts anew.
  EXPECT_EQ(windows(), listed);
  // Listing must clean up after itself: by now it has run more than once, and no file with this
  // prefix may remain in the runtime directory.
  for (const auto& entry : fs::directory_iterator(server->runtimeDirectory())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("shotlux-kwin-list-")) << "left behind: " << entry;
  }
  const auto another = openKdeDesktop();
  ASSERT_TRUE(another) << another.error().message;
  EXPECT_EQ(listedOf(**another), Listed(listed));
}

TEST_F(KdeDesktopTest, TheVersionChangesWithTheWindows) {
  show("alpha.app", "one", 120, 80, red);
  const ListResult first = desktop_->listWindows();
  const ListResult again = desktop_->listWindows();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(first.value().version, 0u);
  // The version has to follow the windows and not the number of calls: two listings with nothing
  // changed between them agree, and a new window gives another value.
  EXPECT_EQ(again.value().version, first.value().version);
  show("beta.app", "two", 120, 80, green);
  const ListResult after = desktop_->listWindows();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after.value().version, first.value().version);
  EXPECT_EQ(after.value().windows->size(), 2u);
}

TEST_F(KdeDesktopTest, CapturesTheScreenAndEachWindowWholeEvenWhenCovered) {
  show("alpha.app", "Alpha", 200, 100, red);  // KWin centres both: beta covers alpha entirely
  show("beta.app", "Beta", 300, 150, green);
  const std::vector<Window> listed = windows();
  ASSERT_EQ(listed.size(), 2u);
  const Window& beta = listed[0];
  const Window& alpha = listed[1];

  const std::string screen = outPath("screen.png");
  EXPECT_EQ(capture({.screen = true, .out = screen}), onThisKwin(Captured{screen, 1280, 720}));
  EXPECT_EQ(capture({.windowID = alpha.id, .out = screen}), onThisKwin(Captured{screen, 200, 100}));
  // On a KWin without OpenGL the two refusals above are all there is to check, as no file with
  // pixels exists.
  if (!server->takesScreenshots()) return;
  // The window capture above wrote to the same path, so the screen is captured again before its
  // pixels are read.
  EXPECT_EQ(capture({.screen = true, .out = screen}), CaptureResult(Captured{screen, 1280, 720}));
  auto png = decodePngFile(screen);
  ASSERT_TRUE(png.has_value());
  // The listed rectangle is used directly as a position in the screenshot, so this also checks
  // that windows are listed in the pixels of their captures. The corner tested next lies outside
  // both centred windows and shows the background.
  EXPECT_TRUE(png->uniform(beta.rect->x, beta.rect->y, 300, 150, green));
  EXPECT_NE(png->pixel(0, 0), red);

  const std::string covered = outPath("alpha.png");
  EXPECT_EQ(capture({.windowID = alpha.id, .out = covered}), CaptureResult(Captured{covered, 200, 100}));
  png = decodePngFile(covered);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, red)) << "the covered window's own pixels";

  const std::string front = outPath("beta.png");
  EXPECT_EQ(capture({.windowID = beta.id, .out = front}), CaptureResult(Captured{front, 300, 150}));
  png = decodePngFile(front);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 300, 150, green));
}

TEST_F(KdeDesktopTest, ChoosesTheWindowByAppByFocusAndSaysWhyNot) {
  show("org.example.Alpha", "Alpha", 200, 100, red);
  show("beta.app", "Beta", 100, 60, green);

  // `expected` holds the image's width and height for a capture that succeeds, or the error
  // message for one that fails. `colour` matters only in the first case.
  struct Case {
    const char* name;
    CaptureRequest request;
    std::variant<std::pair<std::uint32_t, std::uint32_t>, std::string> expected;
    std::uint32_t colour = 0;
  };
  const std::string out = outPath();
  // "wayland_test" is part of neither app id, so that match has to come from the process name, and
  // it yields beta, the window in front. The unknown app and id fail before any screenshot is
  // asked for, so their messages are the same on every KWin; the unwritable path is noticed only
  // after the screenshot, so without OpenGL the refusal comes first.
  const Case cases[] = {
      {"default: the active window", {.out = out}, std::pair{100u, 60u}, green},
      {"app, any case, a substring", {.app = "EXAMPLE.alp", .out = out}, std::pair{200u, 100u}, red},
      {"the process name", {.app = "wayland_test", .out = out}, std::pair{100u, 60u}, green},
      {"no such app", {.app = "gamma", .out = out}, std::string("no window of an app matching \"gamma\"")},
      {"no such id", {.windowID = 12, .out = out}, std::string("no window with id 12 is on screen")},
      {"unwritable path",
       {.app = "beta", .out = "/proc/no/shot.png"},
       server->takesScreenshots() ? std::string("cannot write /proc/no/shot.png: No such file or directory")
                                  : openGLRefusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's image, so that it cannot pass for the result of this one.
    fs::remove(out);
    const CaptureResult result = capture(c.request);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(result, CaptureResult(platform::failure(*message)));
      continue;
    }
    const auto [width, height] = std::get<std::pair<std::uint32_t, std::uint32_t>>(c.expected);
    EXPECT_EQ(result, onThisKwin(Captured{out, width, height}));
    if (!server->takesScreenshots()) continue;
    const auto png = decodePngFile(out);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->uniform(0, 0, width, height, c.colour));
  }
}

TEST_F(KdeDesktopTest, WithNoWindowThereIsNothingToCaptureByDefault) {
  EXPECT_EQ(windows(), std::vector<Window>{});
  EXPECT_EQ(capture({.out = outPath()}), CaptureResult(platform::failure("no window is on screen")));
}

TEST(KdeWithoutBus, OpeningSaysTheBusIsMissing) {
  // Names a socket that does not exist, so connecting fails at once. The test does without the
  // fixture, whose SetUp would already need a working bus.
  ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto opened = openKdeDesktop();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "cannot capture on KDE Plasma: the companion cannot connect to the session bus, through which KWin "
            "serves screenshots and window lists (is DBUS_SESSION_BUS_ADDRESS exported to it?)");
}

TEST_F(KdeDesktopTest, XwaylandWindowsAreListedBesideWaylandOnesAndCapturedById) {
  ASSERT_FALSE(server->x11Display().empty());
  show("wayland.app", "Wayland", 200, 100, red);
  // This X11 client lives in the test process itself, which is why the window's pid, where KWin
  // gives one, must be getpid().
  testing::TestClient x11(server->x11Display());
  ASSERT_TRUE(x11.connected()) << "cannot connect to Xwayland " << server->x11Display();
  x11.create({.x = 20,
              .y = 30,
              .width = 120,
              .height = 80,
              .colour = blue,
              .title = "An X11 window",
              .instance = "xclient",
              .className = "XClientApp"});

  const std::vector<Window> listed = windows();
  ASSERT_EQ(listed.size(), 2u) << ::testing::PrintToString(listed);
  const Window& x11Window = listed[0];
  // KWin 5.27 reports an X11 class in lower case, KWin 6 as the client set it.
  EXPECT_TRUE(x11Window.app == "xclientapp" || x11Window.app == "XClientApp") << x11Window.app;
  EXPECT_EQ(x11Window.title, "An X11 window");
  // KWin tells an X11 window's process only from _NET_WM_PID, which this client does not set.
  EXPECT_TRUE(!x11Window.pid || *x11Window.pid == static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(listed[1].app, "wayland.app");

  const std::string out = outPath();
  ASSERT_TRUE(x11Window.rect.has_value());
  if (!server->takesScreenshots()) {
    EXPECT_EQ(capture({.windowID = x11Window.id, .out = out}), CaptureResult(platform::failure(openGLRefusal)));
    return;
  }
  const Captured whole{out, x11Window.rect->width, x11Window.rect->height};
  // The inside is the client's; a decoration, where KWin draws one, surrounds it.
  const std::uint32_t left = (x11Window.rect->width - 120) / 2;
  // Takes the side borders as equal and the bottom border as wide as a side; the height left over
  // is the title bar. For a frame of 130 x 115, left is (130 - 120) / 2 = 5 and top is 115 - 80 -
  // 5 = 30. Without a decoration both are 0.
  const std::uint32_t top = x11Window.rect->height - 80 - left;
  // Xwayland tells no client when its pixels are on screen: ask until they are.
  std::optional<testing::DecodedPng> png;
  // Every attempt takes a new screenshot, and one that fails, has another size or is not yet blue
  // counts as not painted. The last decoded image is kept outside the lambda, so that the failure
  // message can show its pixel.
  const bool painted = testsupport::waitFor(
      [&] {
        if (capture({.windowID = x11Window.id, .out = out}) != CaptureResult(whole)) return false;
        png = decodePngFile(out);
        return png && png->uniform(left, top, 120, 80, blue);
      },
      std::chrono::milliseconds(5000));
  EXPECT_TRUE(painted) << (png ? "pixel at the inside's corner: " + std::to_string(png->pixel(left, top))
                               : std::string("no PNG"));

  // Matches both spellings of the class, since the app is compared without regard to case.
  EXPECT_EQ(capture({.app = "XCLIENT", .out = out}),
            CaptureResult(Captured{out, x11Window.rect->width, x11Window.rect->height}));
}

}  // namespace
}  // namespace companion
