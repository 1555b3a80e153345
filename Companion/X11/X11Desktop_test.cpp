// The desktop side against a real X server (Xvfb), with no window manager,
// with an EWMH manager (openbox) and with one that knows only ICCCM (twm).

#include "Companion/X11/X11Desktop.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/X11/testing/TestWindow.h"
#include "Companion/X11/testing/XvfbServer.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace companion {
namespace {

using testing::decodePngFile;
using testing::TestClient;
using testing::WindowManager;
using testing::WindowSpec;
using testing::XvfbOptions;
using testing::XvfbServer;
using testsupport::waitFor;

// Colours are 0xRRGGBB, as the PNG decoder's pixel() gives them. Black is what the bare root shows
// in these tests.
constexpr std::uint32_t red = 0xE01010, green = 0x10C020, blue = 0x2040F0, yellow = 0xF0E000, black = 0x000000;

// The name the kernel keeps for this process. The test client runs in this process, so a window
// without a class is expected to be listed under this name.
std::string processName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Size comes before position in the arguments, but Rect takes position first. The pid is this
// process's own, because the test client creates its windows from here.
Window windowEntry(xcb_window_t id, const std::string& app, const std::string& title, std::uint32_t width,
                   std::uint32_t height, std::int32_t x, std::int32_t y, bool focused) {
  return {.id = id,
          .app = app,
          .title = title,
          .rect = Rect{x, y, width, height},
          .pid = static_cast<std::uint32_t>(::getpid()),
          .focused = focused};
}

using Listed = platform::Result<std::vector<Window>>;

// Copies the entries out of the shared list, so that tests compare what is listed and not the
// pointer or the generation that come with it. A failed listing is passed on as the failure.
Listed listedOf(Desktop& desktop) {
  TRY_ASSIGN(const WindowList listed, desktop.listWindows());
  return *listed.windows;
}

// getenv gives null for an unset variable, and a std::string must not be built from null.
OpenedDesktop openFromEnvironment() {
  const char* display = std::getenv("DISPLAY");
  return openX11Desktop(display != nullptr ? display : "");
}

// One server per suite (per process when CTest runs each case alone); a new
// client, desktop and output directory per test.
class DesktopTest : public ::testing::Test {
 protected:
  // An ASSERT in a helper ends the helper and not its caller. SetUp therefore checks the server
  // again before each test, so that a server that did not start fails the test instead of being
  // used.
  static void startServer(const XvfbOptions& options = {}, std::optional<WindowManager> manager = std::nullopt) {
    server_ = std::make_unique<XvfbServer>(options);
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    if (manager) {
      ASSERT_TRUE(server_->startWindowManager(*manager)) << "the window manager did not start";
    }
  }
  // The pointer is one static shared by the derived fixtures, so a suite's server is stopped here
  // before another suite starts its own.
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_ && server_->running());
    // DISPLAY must be set before the desktop is opened below, which reads it from the environment.
    // Private servers have numbers of their own, so the value has to come from the running one.
    display_ = std::make_unique<ScopedVariable>("DISPLAY", server_->display().c_str());
    client_ = std::make_unique<TestClient>(server_->display());
    ASSERT_TRUE(client_->connected());
    auto opened = openFromEnvironment();
    ASSERT_TRUE(opened) << opened.error().message;
    desktop_ = std::move(*opened);
    // The pid keeps test processes running in parallel out of each other's directory. What an
    // earlier process with the same pid may have left is removed before the directory is made.
    directory_ = fs::temp_directory_path() / ("shotlux-desktop-" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }

  void TearDown() override {
    // The server lives on for the next test, which expects an empty screen, so this test's client
    // goes together with its windows.
    client_.reset();
    desktop_.reset();
    display_.reset();
    fs::remove_all(directory_);
  }

  std::string outPath(const std::string& name = "shot.png") const { return (directory_ / name).string(); }

  // Ids are 64 bits wide here, as in a request, so that tests can also ask for values no X window
  // id can have.
  CaptureResult captureWindow(std::int64_t id, const std::string& out) {
    CaptureRequest request;
    request.windowID = id;
    request.out = out;
    return desktop_->capture(request);
  }
  CaptureResult captureApp(const std::string& app, const std::string& out) {
    CaptureRequest request;
    request.app = app;
    request.out = out;
    return desktop_->capture(request);
  }
  CaptureResult captureScreen(const std::string& out) {
    CaptureRequest request;
    request.screen = true;
    request.out = out;
    return desktop_->capture(request);
  }
  // With no id, app or screen in the request, the desktop chooses: the focused window, else the
  // frontmost one that is not a dock or desktop background.
  CaptureResult captureDefault(const std::string& out) {
    CaptureRequest request;
    request.out = out;
    return desktop_->capture(request);
  }

  // Builds the whole expected result, so that one EXPECT_EQ checks success, path and size together
  // and prints the error message when the capture failed.
  static CaptureResult captured(const std::string& path, std::uint32_t width, std::uint32_t height) {
    return Captured{path, width, height};
  }
  static CaptureResult failed(const std::string& message) { return platform::failure(message); }

  // One pixel of what the screen shows now.
  std::uint32_t screenPixel(std::uint32_t x, std::uint32_t y) {
    // A file of its own, so that polling the screen does not overwrite the picture a test is about
    // to look at.
    const std::string out = outPath("screen-pixel.png");
    // The top byte is set, which no 0xRRGGBB colour has. A failed capture thus matches no expected
    // colour, and a caller that polls simply tries again.
    if (!captureScreen(out).has_value()) return 0xFFFFFFFF;
    const auto png = decodePngFile(out);
    return png ? png->pixel(x, y) : 0xFFFFFFFF;
  }

  Listed listed() { return listedOf(*desktop_); }
  // A failed listing is recorded as a test failure but does not stop the test. The empty vector it
  // then returns cannot pass for a screen without windows, since the failure stands.
  std::vector<Window> windows() {
    Listed result = listed();
    if (!result) ADD_FAILURE() << result.error().message;
    return result.value_or(std::vector<Window>{});
  }
  // Narrows the 64-bit ids back to the X type, so that whole stacking orders can be compared with
  // the ids the client was given.
  std::vector<xcb_window_t> listedIds() {
    std::vector<xcb_window_t> ids;
    for (const Window& window : windows()) ids.push_back(static_cast<xcb_window_t>(window.id));
    return ids;
  }

  static inline std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<ScopedVariable> display_;
  std::unique_ptr<TestClient> client_;
  std::unique_ptr<Desktop> desktop_;
  fs::path directory_;
};

// ---------------------------------------------------------------- no manager

class Unmanaged : public DesktopTest {
 protected:
  // No manager means no frames: a client window stays a direct child of the root and the server's
  // own stacking order counts. The default screen is 640 by 480, which the clipping tests rely on.
  static void SetUpTestSuite() { startServer(); }
};

// Windows are stacked in the order they are created, so the last one is in front and the expected
// list runs c, b, a.
TEST_F(Unmanaged, ListsVisibleWindowsFrontToBackWithTheirDetails) {
  // With both names set, the UTF-8 title must win over the Latin-1 one. The literal is split
  // before the "e" because a hex escape takes every hex digit that follows, and "\x9Fe" would be
  // read as one number.
  const auto a = client_->create({.x = 10,
                                  .y = 20,
                                  .width = 200,
                                  .height = 100,
                                  .colour = red,
                                  .title = "Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
                                  .latin1Name = "not this one",
                                  .instance = "alpha",
                                  .className = "AlphaApp"});
  // Without a UTF-8 title the Latin-1 name is used, converted: byte E9 must come out as C3 A9. The
  // class is converted too, E4 to C3 A4; its literal is split because "A" is a hex digit.
  const auto b = client_->create({.x = 300,
                                  .y = 40,
                                  .width = 120,
                                  .height = 80,
                                  .colour = green,
                                  .latin1Name = "Caf\xE9 cr\xE8me",
                                  .instance = "beta",
                                  .className = "Bet\xE4"
                                               "App"});
  const auto c = client_->create({.x = 50, .y = 300, .width = 60, .height = 40, .colour = blue, .title = "no class"});
  // This window and the next two must be missing from the list: one is not mapped, one is
  // override-redirect, and one lies at (3000, 3000), outside the 640 by 480 screen.
  client_->create({.x = 5, .y = 5, .title = "never mapped", .map = false});
  client_->create({.x = 5, .y = 5, .title = "a popup", .overrideRedirect = true});
  client_->create({.x = 3000, .y = 3000, .title = "off screen"});

  // The first entry has no class, so it is listed under the process name.
  const Listed expected = std::vector<Window>{windowEntry(c, processName(), "no class", 60, 40, 50, 300, false),
                                              windowEntry(b,
                                                          "Bet\xC3\xA4"
                                                          "App",
                                                          "Caf\xC3\xA9 cr\xC3\xA8me", 120, 80, 300, 40, false),
                                              windowEntry(a, "AlphaApp",
                                                          "Gr\xC3\xBC\xC3\x9F"
                                                          "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
                                                          200, 100, 10, 20, false)};
  EXPECT_EQ(listed(), expected);
}

// xterm, like every Xt program, sets its title as COMPOUND_TEXT in whichever
// ISO 2022 sets hold the text.
TEST_F(Unmanaged, ListsTheTitlesRealXtermsSetInAnyScript) {
  // The last title mixes several scripts, so a decoder has to switch character sets within one
  // string and not just once at its start.
  const std::vector<std::string> titles = {"Ελληνικά: δοκιμαστικό παράθυρο",
                                           "Кириллица — окно",
                                           "日本語のタイトル",
                                           "中文标题窗口",
                                           "한국어 제목",
                                           "Fenêtre d’essai ✓ – Ελλάδα, Россия, 日本, 中国, 한국"};
  // The xterms come up in no fixed order, so a window is matched to its title by pid and not by
  // its place in the list.
  std::map<pid_t, std::string> titleOf;
  std::vector<std::unique_ptr<testsupport::Process>> xterms;
  for (const std::string& title : titles) {
    // The sleep keeps the terminal open for longer than the 20 seconds the test waits for the
    // windows.
    xterms.push_back(std::make_unique<testsupport::Process>(
        std::vector<std::string>{"xterm", "-T", title, "-e", "sleep", "60"},
        testsupport::ProcessOptions{.environment = server_->clientEnvironment()}));
    ASSERT_TRUE(xterms.back()->started()) << "xterm did not start";
    titleOf[xterms.back()->pid()] = title;
  }
  std::vector<Window> listedXterms;
  const bool allListed = waitFor(
      [&] {
        // Each poll starts afresh. Windows left from an earlier round would be counted twice and
        // could reach the expected number before all the xterms are there.
        listedXterms.clear();
        for (const Window& window : windows()) {
          if (window.pid && titleOf.count(static_cast<pid_t>(*window.pid)) != 0) listedXterms.push_back(window);
        }
        return listedXterms.size() == titles.size();
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(allListed) << listedXterms.size() << " of " << titles.size() << " xterms listed";
  for (const Window& window : listedXterms) {
    EXPECT_EQ(window.title, titleOf[static_cast<pid_t>(*window.pid)]);
    EXPECT_EQ(window.app, "XTerm");
  }
  xterms.clear();  // the next test must not meet them
  // The server drops the windows some time after the processes have ended, so an empty list has to
  // be waited for.
  EXPECT_TRUE(waitFor([&] { return windows().empty(); }, std::chrono::seconds(5)));
}

// The desktop keeps its list up to date from events. This checks that a list taken right after a
// change already shows it, with no wait in between.
TEST_F(Unmanaged, EachListShowsTheDesktopAsItIsThen) {
  const auto window = client_->create(
      {.x = 10, .y = 20, .width = 200, .height = 100, .title = "before", .instance = "alpha", .className = "AlphaApp"});
  const Listed first = listed();
  // Nothing has changed, so the second list must equal the first, whether it was kept or made
  // anew.
  EXPECT_EQ(listed(), first);
  client_->setUtf8Property(window, "_NET_WM_NAME", "after");
  client_->move(window, 30, 40);
  const Listed expected = std::vector<Window>{windowEntry(window, "AlphaApp", "after", 200, 100, 30, 40, false)};
  EXPECT_EQ(listed(), expected);
  // A desktop opened now has seen none of the events and reads everything from the server. Both
  // ways of arriving at the list must agree.
  const auto opened = openFromEnvironment();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(listedOf(**opened), expected);
}

// The focused window is the lower of the two. Focus must mark it without moving it in the list,
// and must outweigh stacking when a capture names no window.
TEST_F(Unmanaged, TheInputFocusMarksAndChoosesTheWindow) {
  const auto a = client_->create({.x = 10, .y = 10, .width = 200, .height = 100, .colour = red});
  const auto b = client_->create({.x = 300, .y = 10, .width = 50, .height = 60, .colour = green});
  client_->setInputFocus(a);

  const std::vector<Window> windows = this->windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, b);
  EXPECT_EQ(windows[0].focused, false);
  EXPECT_EQ(windows[1].id, a);
  EXPECT_EQ(windows[1].focused, true);

  const std::string out = outPath();
  // The size tells which window was taken: 200 by 100 is the focused one, 50 by 60 would be the
  // topmost.
  EXPECT_EQ(captureDefault(out), captured(out, 200, 100));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, red));
}

// No window is given the focus here, so the choice falls to the front of the stack, the window
// created last.
TEST_F(Unmanaged, WithoutFocusTheTopmostWindowIsCaptured) {
  client_->create({.x = 10, .y = 10, .width = 200, .height = 100, .colour = red});
  client_->create({.x = 300, .y = 10, .width = 50, .height = 60, .colour = green});
  const std::string out = outPath();
  EXPECT_EQ(captureDefault(out), captured(out, 50, 60));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 50, 60, green));
}

// Panels and desktop backgrounds are listed but never captured by default.
TEST_F(Unmanaged, WithoutFocusDocksAndDesktopsAreSkipped) {
  // Created first, the background lies at the bottom; the dock, created last, is on top. The
  // default capture therefore has to pass over the frontmost entry to reach the window between
  // them.
  const auto desktop = client_->create(
      {.x = 0, .y = 0, .width = 640, .height = 480, .colour = blue, .windowType = "_NET_WM_WINDOW_TYPE_DESKTOP"});
  const auto window = client_->create({.x = 100, .y = 100, .width = 70, .height = 50, .colour = green});
  const auto dock = client_->create(
      {.x = 0, .y = 0, .width = 640, .height = 40, .colour = red, .windowType = "_NET_WM_WINDOW_TYPE_DOCK"});
  EXPECT_EQ(listedIds(), (std::vector<xcb_window_t>{dock, window, desktop}));
  const std::string out = outPath();
  EXPECT_EQ(captureDefault(out), captured(out, 70, 50));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 70, 50, green));

  // With the ordinary window gone two entries are still listed, yet the default capture fails:
  // being skipped by default means not being a last resort either.
  client_->destroy(window);
  EXPECT_EQ(listedIds(), (std::vector<xcb_window_t>{dock, desktop}));
  EXPECT_EQ(captureDefault(outPath()), failed("no window is on screen"));
}

// No compositing manager runs here, so the pixels are read from the screen and include whatever
// covers the window.
TEST_F(Unmanaged, CapturesAWindowAsShownOnScreen) {
  const auto below = client_->create({.x = 10, .y = 10, .width = 200, .height = 100, .colour = red});
  client_->create({.x = 150, .y = 50, .width = 100, .height = 100, .colour = green});
  const std::string out = outPath();
  EXPECT_EQ(captureWindow(below, out), captured(out, 200, 100));

  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bitDepth, 8);
  // Colour type 2 is PNG's plain RGB without an alpha channel.
  EXPECT_EQ(png->colourType, 2);
  ASSERT_EQ(png->width, 200u);
  ASSERT_EQ(png->height, 100u);
  // The window above covers the lower right corner, from (140, 40) on.
  EXPECT_TRUE(png->uniform(0, 0, 200, 40, red));
  // Together the three areas cover the whole picture: 200x40, 140x60 and 60x60 make 8000 + 8400 +
  // 3600 = 20000 pixels, which is 200x100.
  EXPECT_TRUE(png->uniform(0, 40, 140, 60, red));
  EXPECT_TRUE(png->uniform(140, 40, 60, 60, green));
}

TEST_F(Unmanaged, ClipsAWindowToTheScreen) {
  // Of columns 600 to 699 the screen shows those below 640, which leaves 40. Of rows -20 to 79 it
  // shows those from 0 on, which leaves 80.
  const auto window = client_->create({.x = 600, .y = -20, .width = 100, .height = 100, .colour = blue});
  const std::string out = outPath();
  EXPECT_EQ(captureWindow(window, out), captured(out, 40, 80));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 40, 80, blue));
}

TEST_F(Unmanaged, RefusesWindowIdsThatAreNotOnScreen) {
  const auto shown = client_->create({.x = 10, .y = 10, .width = 50, .height = 50, .colour = red});
  const auto hidden = client_->create({.x = 10, .y = 10, .map = false});
  const auto popup = client_->create({.x = 100, .y = 10, .overrideRedirect = true});
  const auto away = client_->create({.x = 2000, .y = 10});
  // The large id has the same low 32 bits as a window that is shown, so it would be captured if
  // ids were narrowed before their range is checked. The root does exist, but it is neither a
  // listed window nor the frame of one.
  const std::int64_t ids[] = {123, hidden, popup, away, 0, -1, (std::int64_t{1} << 32) + shown, client_->root()};
  for (const std::int64_t id : ids) {
    const std::string out = outPath();
    EXPECT_EQ(captureWindow(id, out), failed("no window with id " + std::to_string(id) + " is on screen"));
    // A refused capture must not leave even an empty file at the path.
    EXPECT_FALSE(fs::exists(out)) << id;
  }
}

// The windows differ in width, so the size of the picture already tells which one a query found.
// Queries match any part of a name, whatever the case.
TEST_F(Unmanaged, CapturesTheFrontmostWindowOfTheAppNamed) {
  client_->create(
      {.x = 0, .y = 0, .width = 10, .height = 10, .colour = red, .instance = "gizmo-main", .className = "Gizmo"});
  client_->create({.x = 20,
                   .y = 0,
                   .width = 20,
                   .height = 10,
                   .colour = green,
                   .instance = "gadget",
                   .className = "Gadget",
                   .applicationId = "org.example.Widgetry"});
  client_->create(
      {.x = 50, .y = 0, .width = 30, .height = 10, .colour = yellow, .instance = "gizmo-second", .className = "Gizmo"});
  // Every window here belongs to this process; this one has no other name.
  client_->create({.x = 90, .y = 0, .width = 40, .height = 10, .colour = blue});
  std::string process = processName();
  // Upper case, so that this query too depends on case being ignored. The cast matters: toupper is
  // undefined for negative values, which a plain char can hold.
  for (char& c : process) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string query;
    int width;
    std::uint32_t colour;
  };
  // Both Gizmo windows match "gizmo", and the later one is in front, hence 30 wide. "GIZMO-MAIN"
  // fits the instance of the rear one alone, so a better place in the stack does not help the
  // other.
  const Case cases[] = {
      {"gizmo", 30, yellow},    // the frontmost of two
      {"GIZMO-MAIN", 10, red},  // the instance
      {"dget", 20, green},      // the class
      {"widgetry", 20, green},  // the application id
      {process, 40, blue},      // the process name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string out = outPath();
    EXPECT_EQ(captureApp(c.query, out), captured(out, c.width, 10));
    const auto png = decodePngFile(out);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->uniform(0, 0, static_cast<std::uint32_t>(c.width), 10, c.colour));
  }
  const std::string unmatched = outPath("unmatched.png");
  // The query appears in the message as it was given, with its inner quotes unescaped.
  EXPECT_EQ(captureApp("nothing \"like\" it", unmatched),
            failed("no window of an app matching \"nothing \"like\" it\""));
  EXPECT_FALSE(fs::exists(unmatched));
}

// The id names the rear window and the app the front one, so 30 by 20 shows that the id decided.
TEST_F(Unmanaged, AWindowIdComesBeforeAnApp) {
  const auto alpha = client_->create(
      {.x = 0, .y = 0, .width = 30, .height = 20, .colour = red, .instance = "alpha", .className = "Alpha"});
  client_->create(
      {.x = 50, .y = 0, .width = 40, .height = 20, .colour = green, .instance = "beta", .className = "Beta"});
  CaptureRequest request;
  request.windowID = alpha;
  request.app = "Beta";
  request.out = outPath();
  EXPECT_EQ(desktop_->capture(request), captured(request.out, 30, 20));
  // A wrong id is an error, not a reason to fall back on the app.
  request.windowID = 123;
  EXPECT_EQ(desktop_->capture(request), failed("no window with id 123 is on screen"));
}

TEST_F(Unmanaged, CapturesTheWholeScreen) {
  client_->create({.x = 100, .y = 50, .width = 30, .height = 20, .colour = green});
  CaptureRequest request;
  request.screen = true;
  request.windowID = 123;  // the screen comes first
  request.out = outPath();
  // The picture has the size of the screen and no error mentions window 123, so the id was not
  // even looked up.
  EXPECT_EQ(desktop_->capture(request), captured(request.out, 640, 480));
  const auto png = decodePngFile(request.out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(100, 50, 30, 20, green));
  // The window takes up rows 50 to 69. The strips above and below it, 50 rows and 410 rows from
  // row 70 on, must show the bare root, which also proves that nothing was drawn shifted.
  EXPECT_TRUE(png->uniform(0, 0, 640, 50, black));
  EXPECT_TRUE(png->uniform(0, 70, 640, 410, black));
}

// An empty screen is a successful, empty list, but there a capture has nothing to return and
// fails.
TEST_F(Unmanaged, NothingToCaptureWithoutWindows) {
  EXPECT_EQ(listed(), Listed(std::vector<Window>{}));
  EXPECT_EQ(captureDefault(outPath()), failed("no window is on screen"));
}

TEST_F(Unmanaged, ReportsWhyTheFileCannotBeWritten) {
  const auto window = client_->create({.x = 0, .y = 0, .width = 8, .height = 8, .colour = red});
  // The parent directory does not exist. A capture reports that and does not create it.
  const std::string missing = outPath("missing/shot.png");
  EXPECT_EQ(captureWindow(window, missing), failed("cannot write " + missing + ": No such file or directory"));
  // A directory in the place of the file. It is also the one entry the count at the end allows.
  fs::create_directory(outPath("taken"));
  EXPECT_EQ(captureWindow(window, outPath("taken")), failed("cannot write " + outPath("taken") + ": Is a directory"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

// A new screenshot is its user's alone whatever the umask; a file it replaces
// keeps the mode its user gave it.
TEST_F(Unmanaged, CreatesPrivateFilesAndKeepsTheModeOfAReplacedOne) {
  const auto window = client_->create({.x = 0, .y = 0, .width = 8, .height = 8, .colour = red});
  // Masks off the file type and keeps the permission bits. When stat fails the result is 01, which
  // equals none of the expected modes, so a missing file fails the comparison.
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01u;
  };
  const std::string fresh = outPath("fresh.png");
  // Under this umask a file created in the usual way would be 0644, so 0600 can only come from the
  // capture itself. The umask belongs to the whole process and is put back right after the
  // capture.
  const mode_t previous = ::umask(022);
  EXPECT_EQ(captureWindow(window, fresh), captured(fresh, 8, 8));
  ::umask(previous);
  EXPECT_EQ(modeOf(fresh), 0600u);

  const std::string out = outPath();
  // The temporary stream is closed at the end of this statement, so the file exists with its
  // content before its mode is changed.
  std::ofstream(out) << "an older file";
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  EXPECT_EQ(captureWindow(window, out), captured(out, 8, 8));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 8, 8, red));
  EXPECT_EQ(modeOf(out), 0640u);
}

// ---------------------------------------------------------------- EWMH manager

class Openbox : public DesktopTest {
 protected:
  // Openbox puts client windows into frames, so stacking order and active window are the manager's
  // to tell.
  static void SetUpTestSuite() { startServer({}, WindowManager::openbox); }
};

TEST_F(Openbox, ListsInTheManagersStackingOrderAndMarksTheActiveWindow) {
  const auto a = client_->create({.x = 10,
                                  .y = 10,
                                  .width = 100,
                                  .height = 80,
                                  .colour = red,
                                  .title = "first",
                                  .instance = "one",
                                  .className = "One"});
  const auto b = client_->create({.x = 200,
                                  .y = 10,
                                  .width = 110,
                                  .height = 80,
                                  .colour = green,
                                  .title = "second",
                                  .instance = "two",
                                  .className = "Two"});
  const auto c = client_->create({.x = 400,
                                  .y = 10,
                                  .width = 120,
                                  .height = 80,
                                  .colour = blue,
                                  .title = "third",
                                  .instance = "three",
                                  .className = "Three"});
  // Waiting for a known active window first gives a settled order to start from, before the next
  // activation changes it.
  ASSERT_TRUE(client_->activate(c));
  EXPECT_EQ(listedIds(), (std::vector<xcb_window_t>{c, b, a}));

  ASSERT_TRUE(client_->activate(a));
  // The manager restacks in its own time. Its list runs from bottom to top, the reverse of ours,
  // so the raised window is at the back.
  ASSERT_TRUE(client_->waitUntil([&] { return client_->stacking().back() == a; }));
  const std::vector<Window> windows = this->windows();
  ASSERT_EQ(windows.size(), 3u);
  struct Expected {
    xcb_window_t id;
    const char* app;
    const char* title;
    std::uint32_t width;
    bool focused;
  };
  // Raising the first window moves it to the front and leaves the other two in their order: c, b,
  // a becomes a, c, b.
  const Expected expectedOrder[] = {
      {a, "One", "first", 100, true}, {c, "Three", "third", 120, false}, {b, "Two", "second", 110, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(windows[i].id, expectedOrder[i].id);
    EXPECT_EQ(windows[i].app, expectedOrder[i].app);
    EXPECT_EQ(windows[i].title, expectedOrder[i].title);
    // The rectangle is optional and is read through below, so its absence has to end the test
    // here.
    ASSERT_TRUE(windows[i].rect.has_value());
    EXPECT_EQ(windows[i].rect->width, expectedOrder[i].width);
    // Width and height are those of the client without its frame. The position is not compared,
    // because it depends on how the manager places the frame.
    EXPECT_EQ(windows[i].rect->height, 80u);
    EXPECT_EQ(windows[i].focused, expectedOrder[i].focused);
    EXPECT_EQ(windows[i].pid, static_cast<std::uint32_t>(::getpid()));
  }
}

// A window kept above stays in front even when another is activated, so the active window and the
// topmost one are different here.
TEST_F(Openbox, DefaultCaptureTakesTheActiveWindowNotTheTopmost) {
  const auto active = client_->create({.x = 10, .y = 10, .width = 100, .height = 70, .colour = red});
  const auto above =
      client_->create({.x = 300, .y = 200, .width = 90, .height = 60, .colour = green, .keepAbove = true});
  // The manager gives a new window the focus; that must be over before we move it.
  ASSERT_TRUE(client_->waitUntil([&] { return client_->activeWindow() == above; }));
  ASSERT_TRUE(client_->activate(active));
  // The order must still have the kept-above window first; otherwise the capture below would prove
  // nothing about focus.
  ASSERT_EQ(listedIds(), (std::vector<xcb_window_t>{above, active}));

  const std::string out = outPath();
  EXPECT_EQ(captureDefault(out), captured(out, 100, 70));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 100, 70, red));
}

// A frame is not in the list, as clients are. Its id is found by looking up the top-level ancestor
// of each listed client and comparing.
TEST_F(Openbox, CapturesAClientOrTheFrameAroundIt) {
  const auto window = client_->create({.x = 40, .y = 40, .width = 120, .height = 90, .colour = blue});
  const xcb_window_t frame = client_->topLevelOf(window);
  // Without a separate frame, the second half would just capture the client again.
  ASSERT_NE(frame, window);

  const std::string clientOut = outPath("client.png");
  EXPECT_EQ(captureWindow(window, clientOut), captured(clientOut, 120, 90));
  const auto inside = decodePngFile(clientOut);
  ASSERT_TRUE(inside.has_value());
  EXPECT_TRUE(inside->uniform(0, 0, 120, 90, blue));

  const std::string frameOut = outPath("frame.png");
  const CaptureResult response = captureWindow(frame, frameOut);
  ASSERT_TRUE(response.has_value()) << ::testing::PrintToString(response);
  const auto whole = decodePngFile(frameOut);
  ASSERT_TRUE(whole.has_value());
  // The size of the frame depends on the manager's decorations, so the reported size is checked
  // against the picture and not against fixed numbers.
  EXPECT_EQ(response.value().width, whole->width);
  EXPECT_EQ(response.value().height, whole->height);
  // The decorations add a title bar above the client.
  EXPECT_GE(whole->width, 120u);
  EXPECT_GT(whole->height, 90u);
  // Ten rows up from the bottom in the middle is past the lower border and inside the client. The
  // next check looks at row 2, which belongs to the title bar.
  EXPECT_TRUE(whole->uniform(whole->width / 2, whole->height - 10, 1, 1, blue));
  EXPECT_NE(whole->pixel(whole->width / 2, 2), blue);
}

// ---------------------------------------------------------------- compositing manager

class Composited : public DesktopTest {
 protected:
  // The compositing manager keeps windows in pixmaps of their own, so captures here read those and
  // not the screen. It is started after openbox, on the same server.
  static void SetUpTestSuite() {
    startServer({}, WindowManager::openbox);
    ASSERT_TRUE(server_->startCompositingManager()) << "xcompmgr did not start";
  }
};

TEST_F(Composited, CapturesACoveredWindowWhole) {
  const auto below = client_->create({.x = 10, .y = 40, .width = 200, .height = 100, .colour = red});
  const auto above = client_->create({.x = 150, .y = 60, .width = 100, .height = 100, .colour = green});
  ASSERT_TRUE(client_->activate(above));
  // The compositing manager paints the screen in its own time; the window above must show there first.
  ASSERT_TRUE(waitFor([&] { return screenPixel(180, 120) == green; }, std::chrono::seconds(5)));
  const std::string out = outPath();
  EXPECT_EQ(captureWindow(below, out), captured(out, 200, 100));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  // The screen shows green in part of this area. A picture that is red throughout can only have
  // come from the window's own pixmap.
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, red));

  // The same through the frame: the title bar above the whole client.
  const xcb_window_t frame = client_->topLevelOf(below);
  ASSERT_NE(frame, below);
  const std::string frameOut = outPath("frame.png");
  const CaptureResult response = captureWindow(frame, frameOut);
  ASSERT_TRUE(response.has_value()) << ::testing::PrintToString(response);
  const auto whole = decodePngFile(frameOut);
  ASSERT_TRUE(whole.has_value());
  // The sizes are unsigned, so the height must be known to exceed 20 before 20 is subtracted from
  // it.
  ASSERT_GT(whole->height, 100u);
  // The patch is near the lower right corner, which the green window covers on screen, and far
  // enough in to miss the frame's border.
  EXPECT_TRUE(whole->uniform(whole->width - 20, whole->height - 20, 10, 10, red));
  EXPECT_NE(whole->pixel(whole->width / 2, 2), red);
}

// The window reaches past the right and lower edges: 560 + 200 is 760 on a screen 640 wide, and
// 400 + 150 is 550 on one 480 high. The visible part must be found at the right place inside the
// larger pixmap.
TEST_F(Composited, ClipsACoveredWindowToTheScreen) {
  const auto window = client_->create({.x = 560, .y = 400, .width = 200, .height = 150, .colour = blue});
  client_->create({.x = 600, .y = 420, .width = 30, .height = 30, .colour = yellow});
  ASSERT_TRUE(waitFor([&] { return screenPixel(610, 440) == yellow; }, std::chrono::seconds(5)));
  const std::string out = outPath();
  const CaptureResult response = captureWindow(window, out);
  ASSERT_TRUE(response.has_value()) << ::testing::PrintToString(response);
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  // The exact size depends on where the manager puts the client, so it is only required to have
  // shrunk both ways.
  EXPECT_LT(png->width, 200u);
  EXPECT_LT(png->height, 150u);
  // No yellow may show, although the small window lies over this part of the screen.
  EXPECT_TRUE(png->uniform(0, 0, png->width, png->height, blue));
}

// A suite of its own, because its test kills the manager, which other tests on the same server
// would still need.
class OpenboxGone : public DesktopTest {
 protected:
  static void SetUpTestSuite() { startServer({}, WindowManager::openbox); }
};

// A crashed manager leaves its root properties behind; they must not hide new windows.
TEST_F(OpenboxGone, ListsWindowsAfterTheManagerHasGone) {
  const auto before = client_->create({.x = 10, .y = 10, .width = 60, .height = 60, .colour = red});
  server_->killWindowManager();
  // When the manager's connection ends, the server gives its clients back to the root. Once the
  // client is its own top-level window, that has happened.
  ASSERT_TRUE(client_->waitUntil([&] { return client_->topLevelOf(before) == before; }));
  // This window is created after the manager has gone, so no list the manager left behind can
  // contain it. It must still be found, and in front of the older one.
  const auto after = client_->create({.x = 100, .y = 10, .width = 70, .height = 60, .colour = green});
  EXPECT_EQ(listedIds(), (std::vector<xcb_window_t>{after, before}));
}

// ---------------------------------------------------------------- ICCCM manager

class Twm : public DesktopTest {
 protected:
  // Twm reparents its clients but keeps no EWMH lists, so clients have to be found by searching
  // the frames.
  static void SetUpTestSuite() { startServer({}, WindowManager::twm); }
};

TEST_F(Twm, FindsEachClientInsideItsFrameThroughWmState) {
  const auto a = client_->create({.x = 10, .y = 30, .width = 100, .height = 60, .colour = red, .title = "left"});
  const auto b = client_->create({.x = 300, .y = 30, .width = 80, .height = 50, .colour = green, .title = "right"});
  ASSERT_NE(client_->topLevelOf(a), a);

  const std::vector<Window> windows = this->windows();
  ASSERT_EQ(windows.size(), 2u);
  // The window created last is in front, and the ids are the clients' own and not those of the
  // frames around them.
  EXPECT_EQ(windows[0].id, b);
  EXPECT_EQ(windows[0].title, "right");
  EXPECT_EQ(windows[0].rect->width, 80);
  EXPECT_EQ(windows[1].id, a);
  EXPECT_EQ(windows[1].title, "left");
  EXPECT_EQ(windows[1].rect->height, 60);

  const std::string out = outPath();
  // The decorations decide the size of a frame, so success is all that is checked. The capture
  // after it replaces the same file, and the colours are read from that one.
  EXPECT_TRUE(captureWindow(client_->topLevelOf(b), out).has_value());
  EXPECT_EQ(captureWindow(a, out), captured(out, 100, 60));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 100, 60, red));
}

// ---------------------------------------------------------------- monitors

// Two RandR 1.5 monitors, the primary on the right. The server keeps monitors
// only while it does not reset (the fixture runs it so); naming the primary
// monitor's output drops the monitor the server made for it.
class TwoMonitors : public DesktopTest {
 protected:
  // The two share the 1920 pixel wide screen without a gap: 800 columns on the left, then 1120
  // starting at 800. The asterisk marks the primary monitor.
  static void SetUpTestSuite() {
    startServer({.screen = "1920x1080x24"});
    ASSERT_TRUE(server_->run({"xrandr", "--setmonitor", "left", "800/211x1080/285+0+0", "none"}));
    ASSERT_TRUE(server_->run({"xrandr", "--setmonitor", "*right", "1120/296x1080/285+800+0", "screen"}));
  }
};

TEST_F(TwoMonitors, TheScreenIsThePrimaryMonitor) {
  client_->create({.x = 900, .y = 100, .width = 40, .height = 30, .colour = green});
  const std::string out = outPath();
  // A capture of the screen is the primary monitor alone, so the window at x 900 appears at 900 -
  // 800 = 100 in the picture.
  EXPECT_EQ(captureScreen(out), captured(out, 1120, 1080));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(100, 100, 40, 30, green));
  EXPECT_TRUE(png->uniform(0, 0, 1120, 100, black));
}

// Listed where the capture of the monitor each is on shows it, as the
// monitors are at the time of the list.
TEST_F(TwoMonitors, ListsEachWindowInThePixelsOfItsMonitor) {
  const auto onLeft = client_->create({.x = 30, .y = 40, .width = 120, .height = 80, .colour = red});
  const auto onRight = client_->create({.x = 900, .y = 100, .width = 40, .height = 30, .colour = green});
  const auto across = client_->create({.x = 750, .y = 300, .width = 200, .height = 50, .colour = blue});
  // Asks for a new list at each call, so the same helper serves before and after the monitors
  // change. Keyed by id, the comparison does not depend on stacking.
  const auto rects = [&] {
    std::map<xcb_window_t, Rect> found;
    for (const Window& window : windows()) found[static_cast<xcb_window_t>(window.id)] = window.rect.value_or(Rect{});
    return found;
  };
  // The window across both has 50 columns on the left monitor and 150 on the right, and is placed
  // on the right one: 750 - 800 gives x = -50.
  EXPECT_EQ(rects(), (std::map<xcb_window_t, Rect>{
                         {onLeft, {30, 40, 120, 80}}, {onRight, {100, 100, 40, 30}}, {across, {-50, 300, 200, 50}}}));
  const std::string out = outPath();
  EXPECT_EQ(captureScreen(out), captured(out, 1120, 1080));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(100, 100, 40, 30, green));
  // What the list says must fit the picture: from -50, a width of 200 ends at column 150, so
  // columns 0 to 149 are blue.
  EXPECT_TRUE(png->uniform(0, 300, 150, 50, blue));

  // A monitor going is told only as the root's ConfigureNotify: the next list sees it.
  ASSERT_TRUE(server_->run({"xrandr", "--delmonitor", "right"}));
  const auto withoutRight = rects();
  // The monitor is put back before the result is checked, because other tests of this suite share
  // the server and expect it.
  ASSERT_TRUE(server_->run({"xrandr", "--setmonitor", "*right", "1120/296x1080/285+800+0", "screen"}));
  // The left monitor starts at 0, so its window stays where it was and the one across is now
  // listed at 750 there.
  EXPECT_EQ(withoutRight,
            (std::map<xcb_window_t, Rect>{
                {onLeft, {30, 40, 120, 80}}, {onRight, {900, 100, 40, 30}}, {across, {750, 300, 200, 50}}}))
      << "on no monitor: in the screen's pixels";
}

// Columns 700 to 899 cross the border at 800. Clipping to one monitor would leave 100 of them, so
// a width of 200 shows that the limit is the whole screen.
TEST_F(TwoMonitors, AWindowAcrossBothIsClippedToTheScreenOnly) {
  const auto window = client_->create({.x = 700, .y = 100, .width = 200, .height = 50, .colour = blue});
  const std::string out = outPath();
  EXPECT_EQ(captureWindow(window, out), captured(out, 200, 50));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 200, 50, blue));
}

// ---------------------------------------------------------------- other servers

class WithoutSharedMemory : public DesktopTest {
 protected:
  static void SetUpTestSuite() { startServer({.sharedMemory = false}); }
};

TEST_F(WithoutSharedMemory, CapturesThroughPlainImageRequests) {
  // Should the server offer shared memory after all, the capture would take the usual way and the
  // test would say nothing about the plain requests.
  ASSERT_FALSE(client_->hasExtension("MIT-SHM"));
  const auto window = client_->create({.x = 30, .y = 30, .width = 64, .height = 48, .colour = yellow});
  const std::string out = outPath();
  EXPECT_EQ(captureWindow(window, out), captured(out, 64, 48));
  const auto png = decodePngFile(out);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->uniform(0, 0, 64, 48, yellow));
}

// Every depth Xvfb offers: TrueColor through the visual's masks, 8 bits
// through the colormap.
template <int Bits>
struct Depth {
  // Typed tests vary over types and not over values, so the number of bits is carried as a
  // constant of a type.
  static constexpr int bits = Bits;
};

template <class D>
class DisplayDepth : public DesktopTest {
 protected:
  // Each depth is a suite of its own and so starts its own server, whose screen setting ends in
  // the depth.
  static void SetUpTestSuite() { startServer({.screen = "640x480x" + std::to_string(D::bits)}); }
};
using Depths = ::testing::Types<Depth<8>, Depth<15>, Depth<16>, Depth<24>, Depth<30>>;
TYPED_TEST_SUITE(DisplayDepth, Depths);

TYPED_TEST(DisplayDepth, CapturesTheScreenAndWindowsInTheirColours) {
  // The base class depends on the template parameter, so its members are found only through
  // this->.
  TestClient& client = *this->client_;
  // Channels are fully on or off, which tells swapped channels apart at any depth. What a depth
  // really shows for a colour is asked of the client, through shownColour.
  const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};
  std::vector<xcb_window_t> windows;
  for (std::size_t i = 0; i < std::size(colours); ++i) {
    // A step of 60 with a width of 50 leaves gaps of 10, so no window covers another. The last one
    // spans columns 260 to 309, well within the screen.
    windows.push_back(client.create(
        {.x = static_cast<std::int16_t>(20 + 60 * i), .y = 30, .width = 50, .height = 40, .colour = colours[i]}));
  }
  const std::string screenOut = this->outPath("screen.png");
  EXPECT_EQ(this->captureScreen(screenOut), this->captured(screenOut, 640, 480));
  const auto screen = decodePngFile(screenOut);
  ASSERT_TRUE(screen.has_value());
  for (std::size_t i = 0; i < std::size(colours); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(screen->uniform(static_cast<std::uint32_t>(20 + 60 * i), 30, 50, 40, client.shownColour(colours[i])));
  }
  // The windows end at row 70, so the 380 rows from 100 to the bottom at 480 are bare root.
  EXPECT_TRUE(screen->uniform(0, 100, 640, 380, client.shownColour(black)));

  const std::string out = this->outPath("window.png");
  // The yellow window is taken from the middle of the row, where an error in the offset would
  // bring in a gap or a neighbour.
  EXPECT_EQ(this->captureWindow(windows[3], out), this->captured(out, 50, 40));
  const auto window = decodePngFile(out);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(window->uniform(0, 0, 50, 40, client.shownColour(colours[3])));
}

// ---------------------------------------------------------------- connection

TEST(DesktopOpen, ExplainsWhyTheDisplayCannotBeUsed) {
  // No server listens there: private servers take the lowest free numbers, so a
  // display just stopped could be taken again by a test running in parallel.
  const auto opened = openX11Desktop(":59999");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "cannot open X display :59999");
}

TEST(DesktopConnection, ReportsAServerThatWentAway) {
  // A server of its own, since the test stops it.
  XvfbServer server;
  ASSERT_TRUE(server.running());
  auto opened = openX11Desktop(server.display());
  ASSERT_TRUE(opened) << opened.error().message;
  const std::unique_ptr<Desktop> desktop = std::move(*opened);
  EXPECT_TRUE(desktop->handleEvents());

  server.stop();
  pollfd readable{desktop->fileDescriptor(), POLLIN, 0};
  // A closed connection makes its descriptor readable, which is how an event loop that waits on it
  // learns of the loss. The limit of 5 seconds keeps the test from hanging.
  ASSERT_EQ(::poll(&readable, 1, 5000), 1);
  // Reading from the closed connection marks it as broken, and false tells the caller that this
  // desktop is of no more use.
  EXPECT_FALSE(desktop->handleEvents());
  const Failure lost{"lost the connection to X display " + server.display()};
  // A list kept from before must not be handed out once the connection is gone. Listing and
  // capturing both report the loss, with the display's name.
  EXPECT_EQ(listedOf(*desktop), Listed(tl::unexpected(lost)));
  CaptureRequest request;
  request.screen = true;
  request.out = (fs::temp_directory_path() / "shotlux-never-written.png").string();
  EXPECT_EQ(desktop->capture(request), CaptureResult(tl::unexpected(lost)));
}

}  // namespace
}  // namespace companion
