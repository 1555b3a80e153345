/*
 * Tests the choice of a window and the scaling of its visible part on made-up window lists,
 * without a running shell. The helpers build windows with shadows and pass them to chooseWindow
 * through a fresh WindowIds.
 */
#include "Companion/Wayland/Gnome/WindowChoice.h"

#include "Companion/Desktop/testing/CaptureRequests.h"

#include <gtest/gtest.h>

namespace companion::gnome {
namespace {

using companion::testing::byApp;
using companion::testing::byId;

// The buffer reaches 10 past the frame on each side, as shadows do, so a mix-up of the two
// rectangles changes the numbers.
ShellWindow window(std::uint64_t id, std::string wmClass, Rect frame, bool focused = false) {
  ShellWindow result;
  result.id = id;
  result.wmClass = std::move(wmClass);
  result.frame = frame;
  result.buffer = {frame.x - 10, frame.y - 10, frame.width + 20, frame.height + 20};
  result.focused = focused;
  return result;
}

const Rect screen{0, 0, 1280, 720};

std::variant<ChosenWindow, std::string> choose(const std::vector<ShellWindow>& windows, CaptureRequest request) {
  WindowIds ids;
  for (const ShellWindow& shown : windows) ids.listed(shown.id);
  return chooseWindow({windows, screen}, request, ids);
}

std::uint64_t chosenId(const std::variant<ChosenWindow, std::string>& choice) {
  if (const auto* why = std::get_if<std::string>(&choice)) {
    ADD_FAILURE() << *why;
    // No window in these tests has id 0, so the caller's comparison fails as well, next to the
    // message recorded above.
    return 0;
  }
  return std::get<ChosenWindow>(choice).shellId;
}

TEST(WindowChoice, ByIdByAppThenTheFocusedThenTheFrontmost) {
  // The focused window is second in the list, so focus and front order give different answers.
  std::vector<ShellWindow> windows = {window(1'000'000'001, "org.gnome.Terminal", {0, 0, 100, 100}),
                                      window(1'000'000'002, "firefox-esr", {50, 50, 100, 100}, true)};
  windows[0].appName = "Terminal";
  windows[1].appId = "org.mozilla.firefox";
  EXPECT_EQ(chosenId(choose(windows, byId(1'000'000'002))), 1'000'000'002u);
  EXPECT_EQ(chosenId(choose(windows, byApp("TERMINAL"))), 1'000'000'001u);
  EXPECT_EQ(chosenId(choose(windows, byApp("mozilla"))), 1'000'000'002u) << "the application id counts too";
  EXPECT_EQ(chosenId(choose(windows, CaptureRequest{})), 1'000'000'002u) << "the focused one, though not in front";
  windows[1].focused = false;
  EXPECT_EQ(chosenId(choose(windows, CaptureRequest{})), 1'000'000'001u) << "none focused: the frontmost";
}

TEST(WindowChoice, SaysWhyNoneIsChosen) {
  // The frame starts at x 2000, right of the 1280-wide screen, so clipping leaves nothing.
  const std::vector<ShellWindow> windows = {window(7, "app", {2000, 0, 100, 100})};
  EXPECT_EQ(choose({}, CaptureRequest{}), (std::variant<ChosenWindow, std::string>("no window is on screen")));
  EXPECT_EQ(choose(windows, byId(8)),
            (std::variant<ChosenWindow, std::string>("no window with id 8 is on screen")));
  EXPECT_EQ(choose(windows, byId(7)),
            (std::variant<ChosenWindow, std::string>("no window with id 7 is on screen")))
      << "off screen";
  EXPECT_EQ(choose(windows, byApp("other")),
            (std::variant<ChosenWindow, std::string>("no window of an app matching \"other\"")));
  // Nothing is focused, so the front window is taken and then turned down for being off screen.
  EXPECT_EQ(choose(windows, CaptureRequest{}), (std::variant<ChosenWindow, std::string>("the window is not on screen")));
}

TEST(WindowChoice, KeepsTheFramesPartOnScreenOfTheWindowsVideoFrame) {
  struct Case {
    Rect buffer, visible;
    std::uint32_t frameWidth, frameHeight;
    Rect expected;
  };
  // In the second case the frame runs from x -20 to 80 and its visible part starts at 0, which is
  // 0 - (-30) = 30 into the buffer. In the third, each offset and size doubles: 10 becomes 20 and
  // 100 becomes 200.
  const Case cases[] = {
      // shadows of 10 around a frame wholly on screen
      {{90, 90, 120, 70}, {100, 100, 100, 50}, 120, 70, {10, 10, 100, 50}},
      // the frame's left part off screen
      {{-30, 90, 120, 70}, {0, 100, 80, 50}, 120, 70, {30, 10, 80, 50}},
      // a monitor of scale 2: twice the pixels
      {{90, 90, 120, 70}, {100, 100, 100, 50}, 240, 140, {20, 20, 200, 100}},
      // a window without shadows
      {{0, 0, 64, 48}, {0, 0, 64, 48}, 64, 48, {0, 0, 64, 48}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visiblePartOfFrame({1, c.buffer, c.visible}, c.frameWidth, c.frameHeight), c.expected)
        << c.buffer.x << "," << c.buffer.y;
  }
  // An empty buffer has no size to scale by, so the result is empty whatever the visible part.
  EXPECT_TRUE(visiblePartOfFrame({1, {}, {0, 0, 5, 5}}, 10, 10).empty());
}

}  // namespace
}  // namespace companion::gnome
