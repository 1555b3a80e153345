// The sway backend against a real headless sway with two outputs and three
// test windows: two tiled side by side on the first output, one floating above them.

#include "Companion/Wayland/Sway/SwayDesktop.h"

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/Desktop/testing/Printing.h"
#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/Sway/testing/FakeSway.h"
#include "Companion/Wayland/Wlroots/WlrootsDesktop.h"
#include "Companion/Wayland/testing/Compositor.h"
#include "Companion/Wayland/testing/SwayControl.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace companion {
namespace {

using testing::Compositor;
using testing::CompositorOptions;
using testing::decodePngFile;
using testing::SwayControl;
using testing::TestWindow;

// Each test window is filled with one of these colours, so the colour of a captured pixel tells
// which window it came from.
constexpr std::uint32_t red = 0xE01010, green = 0x10C020, blue = 0x2040F0;
// The halves fill the first output, 640 + 640 = 1280 wide. The floating area spans x 100 to 300
// and y 100 to 200, so it covers part of the left window and none of the right one.
const Rect leftHalf{0, 0, 640, 720}, rightHalf{640, 0, 640, 720}, floatingArea{100, 100, 200, 100};

struct Session;
extern Session* session;
std::string layout();

// Members are destroyed in reverse order: the control connection first, then the windows, and the
// compositor they are connected to last. Keep `sway` the first member.
struct Session {
  std::unique_ptr<Compositor> sway;
  std::unique_ptr<TestWindow> left, right, floating;
  std::unique_ptr<SwayControl> control;
  // sway 1.12 and later offer each window as a capture source of its own:
  // a window then comes whole, its own pixels, also where others cover it.
  bool capturesToplevels = false;
};
// Made in SwayEnvironment::SetUp and deleted in its TearDown, so the compositor ends there and not
// during static destruction.
Session* session = nullptr;

// The windows as sway has them now, for failure messages.
std::string layout() {
  std::string text;
  // Without a tree the text stays empty, so a failure message with no windows in it can also mean
  // that sway gave no answer.
  if (const auto tree = session->control->tree()) {
    for (const auto& window : tree->windows) text += " " + ::testing::PrintToString(window.window);
  }
  return text;
}

// sway and its windows, once for the whole binary.
class SwayEnvironment : public ::testing::Environment {
 public:
  // The order matters: the compositor has to run before anything connects to it, and the output
  // gets the focus before the windows open. Each assertion leaves SetUp at once, so later steps
  // can rely on the earlier ones.
  void SetUp() override {
    session = new Session;
    // The rule matches an app_id that starts with "shotlux.float", which makes that window float
    // at 100,100 as soon as it opens. The tiled windows do not match and share the output.
    session->sway = std::make_unique<Compositor>(CompositorOptions{
        .secondOutput = true,
        .extraConfig = "for_window [app_id=\"^shotlux\\.float\"] floating enable, move position 100 100\n"});
    ASSERT_EQ(session->sway->failure(), "");
    ::setenv("XDG_RUNTIME_DIR", session->sway->runtimeDirectory().c_str(), 1);
    // XDG_RUNTIME_DIR is set before this because libwayland looks up a display name without a
    // slash in that directory. The names found here decide which pixels the capture tests expect
    // of a covered window.
    const auto globals =
        wayland::probeGlobals(session->sway->waylandDisplay(), platform::Deadline::after(std::chrono::seconds(5)));
    ASSERT_TRUE(globals) << globals.error().message;
    session->capturesToplevels = std::find(globals->begin(), globals->end(),
                                           "ext_foreign_toplevel_image_capture_source_manager_v1") != globals->end();
    session->control = std::make_unique<SwayControl>(session->sway->swaySocket());
    // sway opens new windows on the focused output, so without this they could land on HEADLESS-2
    // and miss the expected rectangles.
    ASSERT_TRUE(session->control->command("focus output HEADLESS-1"));
    // The order of opening gives the layout: the first tiled window ends up on the left, the
    // second on the right. The 300 by 200 asked for here does not last, since sway sizes tiled
    // windows itself.
    session->left = std::make_unique<TestWindow>(
        *session->sway, testing::TestWindowSpec{"shotlux.tiled", "Left \u00e9", 300, 200, red});
    session->right = std::make_unique<TestWindow>(*session->sway,
                                                  testing::TestWindowSpec{"shotlux.tiled", "Right", 300, 200, green});
    // Opened last, so it holds the focus when the tests start, which the listing and the choice by
    // focus both expect.
    session->floating = std::make_unique<TestWindow>(
        *session->sway, testing::TestWindowSpec{"shotlux.float", "Floating", 200, 100, blue});
    ASSERT_TRUE(session->left->ready() && session->right->ready() && session->floating->ready());
    // The left window has the output to itself until the right one opens, so only the final 640 by
    // 720 shows that both have drawn in the layout the tests use.
    ASSERT_TRUE(session->left->waitUntilDrawn(640, 720) && session->right->waitUntilDrawn(640, 720));
    // The tree must agree with what the windows have drawn before any test runs. Its order is
    // front to back: the floating window, then the tiled ones with the most recently focused
    // first, so right comes before left.
    ASSERT_TRUE(session->control->waitFor([](const sway::SwayTree& tree) {
      return tree.windows.size() == 3 && tree.windows[0].window.rect == floatingArea &&
             tree.windows[1].window.rect == rightHalf && tree.windows[2].window.rect == leftHalf;
    })) << "the layout did not settle:"
        << layout();
  }
  void TearDown() override {
    delete session;
    session = nullptr;
  }
};

// Runs during static initialisation, before the tests start. GoogleTest owns the environment from
// then on and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

// A failed listing marks the test as failed but does not stop it, and gives an empty vector.
// Callers therefore check the size before they index into the result.
std::vector<Window> listedOf(Desktop& desktop) {
  ListResult result = desktop.listWindows();
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return {};
  }
  return *result->windows;
}

// Every test opens a desktop of its own, but all share one compositor. A test that moves, resizes
// or focuses something has to put it back and wait for that, or the next one starts from another
// layout.
class SwayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(session, nullptr);
    auto opened = openSwayDesktop(session->sway->swaySocket(), session->sway->waylandDisplay());
    ASSERT_TRUE(opened) << opened.error().message;
    desktop_ = std::move(*opened);
  }

  // Finds a window's id by its process, as sway hands out the ids and they differ from run to run.
  // The pid is optional in Window, so it is checked before it is compared. The 0 returned on
  // failure is outside the range of ids the listing test accepts.
  std::int64_t idOf(pid_t pid) {
    for (const Window& window : listedOf(*desktop_)) {
      if (window.pid && *window.pid == static_cast<std::uint32_t>(pid)) return window.id;
    }
    ADD_FAILURE() << "no window of pid " << pid;
    return 0;
  }

  // The capture's PNG, decoded; fails the test when the capture failed.
  std::optional<testing::DecodedPng> captured(const CaptureRequest& request) {
    // Any `out` in the request is replaced, so callers pass an empty one. A second capture in the
    // same test writes to the same path, which is why the PNG is decoded before returning.
    CaptureRequest withOut = request;
    withOut.out = directory_ / "capture.png";
    const CaptureResult result = desktop_->capture(withOut);
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return std::nullopt;
    }
    auto png = decodePngFile(withOut.out);
    EXPECT_TRUE(png) << "not a PNG";
    if (png) {
      // The size the backend reports has to be the size of the file it wrote, so each successful
      // capture in this fixture checks both.
      EXPECT_EQ(*result, (Captured{withOut.out, png->width, png->height}));
    }
    return png;
  }

  // The opposite of captured(): a success fails the test. Unlike there, a path given in the
  // request is kept, so that a test can ask for one that cannot be written.
  Failure failureOf(const CaptureRequest& request) {
    CaptureRequest withOut = request;
    if (withOut.out.empty()) withOut.out = directory_ / "failed.png";
    const CaptureResult result = desktop_->capture(withOut);
    if (!result) return result.error();
    ADD_FAILURE() << "the capture succeeded";
    return {};
  }

  std::unique_ptr<Desktop> desktop_;
  TemporaryDirectory directory_;
};

TEST_F(SwayDesktopTest, ListsTheVisibleWindowsFrontToBackWithTheirFields) {
  const std::vector<Window> windows = listedOf(*desktop_);
  ASSERT_EQ(windows.size(), 3u);
  const auto pid = [](const std::unique_ptr<TestWindow>& window) { return static_cast<std::uint32_t>(window->pid()); };
  // The ids are copied from the result because they cannot be known beforehand. Every other field
  // is fixed by the layout, and the order is checked along with them.
  const std::vector<Window> expected = {
      {windows[0].id, "shotlux.float", "Floating", floatingArea, pid(session->floating), true},
      {windows[1].id, "shotlux.tiled", "Right", rightHalf, pid(session->right), false},
      {windows[2].id, "shotlux.tiled", "Left \u00e9", leftHalf, pid(session->left), false},
  };
  EXPECT_EQ(windows, expected);
  // An id may need more than 32 bits: the upper bound has ten digits, while a 32-bit number ends
  // at 4,294,967,295.
  for (const Window& window : windows) EXPECT_TRUE(window.id > 0 && window.id <= 9'999'999'999) << window.id;

  // Two listings with no change between them must carry the same version, and it must not be 0.
  const auto first = desktop_->listWindows().value();
  const auto again = desktop_->listWindows().value();
  EXPECT_EQ(first.version, again.version) << "nothing changed";
  EXPECT_NE(first.version, 0u);
}

TEST_F(SwayDesktopTest, FocusReordersTheTiledWindowsAndFullscreenComesFirst) {
  const std::int64_t left = idOf(session->left->pid()), right = idOf(session->right->pid()),
                     floating = idOf(session->floating->pid());
  // Taken before the focus moves, so that the check below can tell that the change gave the list a
  // new version.
  const std::uint64_t before = desktop_->listWindows().value().version;
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(left) + "] focus"));
  pollfd events{desktop_->fileDescriptor(), POLLIN, 0};
  // Nothing asks for the list between the command and this poll, so only an event from sway can
  // make the descriptor readable. Five seconds is the most it may take.
  ASSERT_EQ(::poll(&events, 1, 5000), 1) << "sway's event wakes the daemon";
  EXPECT_TRUE(desktop_->handleEvents());
  // The floating window stays in front although it has lost the focus. Behind it the tiled two
  // have swapped, from right, left to left, right.
  std::vector<Window> windows = listedOf(*desktop_);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ((std::vector{windows[0].id, windows[1].id, windows[2].id}), (std::vector{floating, left, right}))
      << "floating above tiled; the tiled most recently focused first";
  EXPECT_TRUE(windows[1].focused && !windows[0].focused);
  EXPECT_NE(desktop_->listWindows().value().version, before);

  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(right) + "] fullscreen enable"));
  // The window's drawing and sway's tree change separately, so both are awaited. Listing or
  // capturing earlier could still find the 640 by 720 window.
  ASSERT_TRUE(session->right->waitUntilDrawn(1280, 720));
  ASSERT_TRUE(session->control->waitFor([&](const sway::SwayTree& tree) {
    return !tree.windows.empty() && tree.windows.front().window.rect == Rect{0, 0, 1280, 720};
  }));
  windows = listedOf(*desktop_);
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front().id, right) << "the fullscreen window first";
  EXPECT_EQ(windows.size(), 1u) << "a fullscreen window hides the others on its workspace";
  // Green over all 1280 by 720 pixels shows that neither the left window nor the floating one is
  // drawn over the fullscreen window.
  const auto fullscreen = captured({.screen = true, .out = {}});
  ASSERT_TRUE(fullscreen);
  EXPECT_TRUE(fullscreen->uniform(0, 0, 1280, 720, green));

  // Puts the shared layout back. The right window had the focus while fullscreen, so once the
  // floating one takes it, right is again the most recently focused tiled window and stands at
  // index 1.
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(right) + "] fullscreen disable"));
  ASSERT_TRUE(session->right->waitUntilDrawn(640, 720));
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(floating) + "] focus"));
  ASSERT_TRUE(session->control->waitFor([](const sway::SwayTree& tree) {
    return tree.windows.size() == 3 && tree.windows[1].window.rect == rightHalf && tree.windows[0].window.focused;
  }));
}

TEST_F(SwayDesktopTest, AResizeSwayTellsNoOneOfShowsWithinHalfASecond) {
  const std::int64_t left = idOf(session->left->pid());
  // This listing is made before the resize, so the desktop has already seen the old width of 640.
  // The left window is last because the right one had the focus more recently.
  ASSERT_EQ(listedOf(*desktop_).back().rect, leftHalf);
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(left) + "] resize set width 700 px"));
  ASSERT_TRUE(session->left->waitUntilDrawn(700, 720));
  ASSERT_TRUE(session->control->waitFor([](const sway::SwayTree& tree) {
    return tree.windows.size() == 3 && tree.windows[2].window.rect == Rect{0, 0, 700, 720};
  }));
  // 600 ms is just over the half second the test allows. handleEvents is not called in between, so
  // the new width has to come out of the listing itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(listedOf(*desktop_).back().rect, (Rect{0, 0, 700, 720}));
  // Both windows are awaited because the width the left one gives up goes to its neighbour, and
  // later tests expect two halves of 640.
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(left) + "] resize set width 640 px"));
  ASSERT_TRUE(session->left->waitUntilDrawn(640, 720) && session->right->waitUntilDrawn(640, 720));
  ASSERT_TRUE(session->control->waitFor(
      [](const sway::SwayTree& tree) { return tree.windows.size() == 3 && tree.windows[2].window.rect == leftHalf; }));
}

TEST_F(SwayDesktopTest, CapturesTheFocusedOutputAsTheScreen) {
  const auto png = captured({.screen = true, .out = {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(1280u, 720u));
  // The three areas prove that the windows are drawn in place: red left of the floating window,
  // blue where it covers the left one, and green over the right half.
  EXPECT_TRUE(png->uniform(0, 0, 100, 720, red));
  EXPECT_TRUE(png->uniform(100, 100, 200, 100, blue));
  EXPECT_TRUE(png->uniform(640, 0, 640, 720, green));

  ASSERT_TRUE(session->control->command("focus output HEADLESS-2"));
  // The focus goes back to HEADLESS-1 before the result is checked, so a failed capture does not
  // leave the later tests on the wrong output.
  const auto other = captured({.screen = true, .out = {}});
  ASSERT_TRUE(session->control->command("focus output HEADLESS-1"));
  ASSERT_TRUE(other);
  EXPECT_EQ(std::pair(other->width, other->height), std::pair(640u, 480u)) << "the output with the focus";
}

TEST_F(SwayDesktopTest, CapturesAWindowWholeWhereSwayOffersItElseAsTheOutputAreaUnderIt) {
  // Nothing covers the right window, so both ways of capturing must give the same green picture.
  auto png = captured({.windowID = idOf(session->right->pid()), .out = {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(640u, 720u));
  EXPECT_TRUE(png->uniform(0, 0, 640, 720, green));

  png = captured({.windowID = idOf(session->left->pid()), .out = {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(640u, 720u));
  EXPECT_TRUE(png->uniform(0, 0, 100, 720, red));
  // The left window is the one that is partly covered. Captured as a source of its own it is red
  // throughout; cut out of the output it shows the blue of the floating window at 100,100.
  if (session->capturesToplevels) {
    EXPECT_TRUE(png->uniform(0, 0, 640, 720, red)) << "a covered window comes whole";
  } else {
    EXPECT_TRUE(png->uniform(100, 100, 200, 100, blue)) << "a covered window shows what covers it";
  }

  png = captured({.windowID = idOf(session->floating->pid()), .out = {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(200u, 100u));
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, blue));
}

TEST_F(SwayDesktopTest, AWindowAcrossTwoOutputsIsPutTogetherFromBoth) {
  const std::int64_t floating = idOf(session->floating->pid());
  // At x 1200 the 200 pixel wide window reaches to 1400, but the first output ends at 1280: 80
  // columns lie on it and the other 120 beyond its right edge.
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(floating) + "] move absolute position 1200 100"));
  ASSERT_TRUE(session->control->waitFor([](const sway::SwayTree& tree) {
    return !tree.windows.empty() && tree.windows.front().window.rect == Rect{1200, 100, 200, 100};
  })) << layout();
  const auto png = captured({.windowID = floating, .out = {}});
  // Moved back before the capture is checked, since a failed assertion would end the test here and
  // leave the window across the edge.
  ASSERT_TRUE(session->control->command("[con_id=" + std::to_string(floating) + "] move absolute position 100 100"));
  ASSERT_TRUE(session->control->waitFor([](const sway::SwayTree& tree) {
    return !tree.windows.empty() && tree.windows.front().window.rect == floatingArea;
  }));
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(200u, 100u));
  // One colour over the full size shows that there is no gap or shift where the two parts meet.
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, blue));
}

TEST_F(SwayDesktopTest, ChoosesByAppAndByFocus) {
  // The app is given in capitals to show that case does not matter. Both tiled windows match, and
  // right is in front of left, so the picture must be green.
  auto png = captured({.app = "SHOTLUX.TILED", .out = {}});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(640u, 720u));
  EXPECT_TRUE(png->uniform(0, 0, 640, 720, green)) << "the frontmost window of the app";

  // With no window, app or screen asked for, the focused window is taken, here the floating one.
  png = captured({});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(200u, 100u)) << "the focused window";
  EXPECT_TRUE(png->uniform(0, 0, 200, 100, blue));
}

TEST_F(SwayDesktopTest, FailuresSayWhy) {
  EXPECT_EQ(failureOf({.windowID = 987654, .out = {}}).message, "no window with id 987654 is on screen");
  EXPECT_EQ(failureOf({.app = "nothing-like-it", .out = {}}).message,
            "no window of an app matching \"nothing-like-it\"");
  // The path is in the root directory, so the expected message holds only for a user who may not
  // write there.
  const std::string unwritable = "/shotlux-cannot-write-here.png";
  EXPECT_EQ(failureOf({.screen = true, .out = unwritable}).message,
            "cannot write " + unwritable + ": Permission denied");
}

// The generic wlroots backend, on the same compositor: sway offers both of its protocols.
TEST(WlrootsDesktop, ListsToplevelsWithoutGeometryAndCapturesTheScreen) {
  ASSERT_NE(session, nullptr);
  auto opened = openWlrootsDesktop(session->sway->waylandDisplay());
  ASSERT_TRUE(opened) << opened.error().message;
  const std::unique_ptr<Desktop> desktop = std::move(*opened);
  const std::vector<Window> windows = listedOf(*desktop);
  ASSERT_EQ(windows.size(), 3u);
  // Rectangle and pid stay empty for this backend, though the sway one fills them for the same
  // window. Title, app and focus are still known.
  EXPECT_EQ(windows[0], (Window{windows[0].id, "shotlux.float", "Floating", {}, {}, true})) << "the active one first";
  // Only the place of the active window is checked. The other two may come in either order, so
  // their titles are sorted before they are compared.
  std::vector<std::string> others = {windows[1].title, windows[2].title};
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"Left \u00e9", "Right"}));
  EXPECT_FALSE(windows[1].rect || windows[1].pid || windows[1].focused);
  EXPECT_EQ(listedOf(*desktop), windows) << "ids stay";

  TemporaryDirectory directory;
  const CaptureResult screen = desktop->capture({.screen = true, .out = directory / "screen.png"});
  ASSERT_TRUE(screen.has_value()) << screen.error().message;
  const auto png = decodePngFile(directory / "screen.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(1280u, 720u));
  EXPECT_TRUE(png->uniform(100, 100, 200, 100, blue));

  // windows[1] can be the left or the right window, so the expected colour is picked by its title.
  // Without a capture source for single windows the request must fail, as there is no rectangle to
  // cut out of the screen.
  const CaptureResult window = desktop->capture({.windowID = windows[1].id, .out = directory / "window.png"});
  if (session->capturesToplevels) {
    // No place is known, but the window itself is: its own pixels, whole.
    ASSERT_TRUE(window.has_value()) << window.error().message;
    const auto own = decodePngFile(directory / "window.png");
    ASSERT_TRUE(own);
    EXPECT_EQ(std::pair(own->width, own->height), std::pair(640u, 720u));
    EXPECT_TRUE(own->uniform(0, 0, 640, 720, windows[1].title == "Right" ? green : red)) << windows[1].title;
  } else {
    ASSERT_FALSE(window.has_value());
    EXPECT_NE(window.error().message.find("does not tell where windows are"), std::string::npos);
  }
  // An unknown id gets the same message as in the sway backend, whether or not the compositor can
  // capture single windows.
  const CaptureResult unknown = desktop->capture({.windowID = 424242, .out = directory / "window.png"});
  EXPECT_EQ(unknown, CaptureResult(platform::failure("no window with id 424242 is on screen")));
}

// sway's events only mark the list as changed: a burst of them is one
// re-read of the tree, when the list is next wanted, not one per event.
TEST(SwayDesktopEvents, ABurstOfEventsIsOneReadOfTheTree) {
  // Only the IPC side is faked here. The desktop still needs a Wayland display, which is the real
  // compositor's.
  ASSERT_NE(session, nullptr);
  TemporaryDirectory runtime;
  std::atomic<int> trees = 0;
  // One output with one visible window, which is why the listings below expect a size of 1.
  const char* tree = R"({"id":1,"type":"root","nodes":[{"id":2,"type":"output","name":"HEADLESS-1","nodes":[
      {"id":7,"type":"con","shell":"xdg_shell","visible":true,"app_id":"a","name":"t"}]}]})";
  const sway::testing::FakeSway sway(
      runtime / "sway.sock", sway::testing::answeringLikeSway(tree, trees, [](sway::testing::FakeSwayConnection& c) {
        std::string burst;
        for (int i = 0; i < 50000; ++i) {
          // The header's two words: a body of 2 bytes, the "{}", and an event type, marked by the
          // highest bit. One event is 6 + 8 + 2 = 16 bytes, so 50000 of them make 800,000.
          const std::uint32_t words[2] = {2, 0x80000003u};
          burst.append("i3-ipc").append(reinterpret_cast<const char*>(words), sizeof words).append("{}");
        }
        // The connection is held open after the burst, because a closed one would make
        // handleEvents fail in the loop below.
        c.sendRaw(burst);
        while (!c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }));
  ASSERT_TRUE(sway.bound());
  auto opened = openSwayDesktop(runtime / "sway.sock", session->sway->waylandDisplay());
  ASSERT_TRUE(opened) << opened.error().message;
  const std::unique_ptr<Desktop> desktop = std::move(*opened);

  int handled = 0;
  pollfd readable{desktop->fileDescriptor(), POLLIN, 0};
  // Ends once nothing has come for 300 ms. The cap of 100000 calls stops the loop if the
  // descriptor stays readable for ever.
  while (::poll(&readable, 1, 300) == 1 && handled < 100000) {
    ASSERT_TRUE(desktop->handleEvents());
    ++handled;
  }
  EXPECT_GT(handled, 0);
  EXPECT_EQ(trees, 0) << "read while no one asked, after " << handled << " calls";
  // The first listing has to read the tree and the second has to reuse what was read, so the count
  // ends at 1 and not 2.
  EXPECT_EQ(listedOf(*desktop).size(), 1u);
  EXPECT_EQ(listedOf(*desktop).size(), 1u);
  EXPECT_EQ(trees, 1);
}

}  // namespace
}  // namespace companion
