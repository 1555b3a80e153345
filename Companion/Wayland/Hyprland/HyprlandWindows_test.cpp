/*
 * Checks windowsOnScreen from the outside: each test passes it a clients list and a monitors list,
 * either recorded files or JSON written in the test, and compares the windows, screen rectangle or
 * error message that come back. windowsOf and messageOf reduce a result to the part a test
 * compares. The cases cover ordering and filtering, scaling to capture pixels, differing field
 * formats, input that cannot be read as a list, and numbers beyond 32 bits.
 */
#include "Companion/Wayland/Hyprland/HyprlandWindows.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace companion::hyprland {
namespace {

// A file that cannot be opened gives an empty string, which then shows up as a parse failure in
// the test that uses it.
std::string recorded(const char* name) {
  std::ifstream file(std::string(SHOTLUX_HYPRLAND_RECORDED) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using Found = platform::Result<HyprlandWindows>;

// ADD_FAILURE does not stop the test; it records the error message and the caller goes on with an
// empty list.
std::vector<Window> windowsOf(const Found& found) {
  if (!found) {
    ADD_FAILURE() << found.error().message;
    return {};
  }
  std::vector<Window> windows;
  for (const HyprlandWindow& entry : found->windows) windows.push_back(entry.window);
  return windows;
}

// Success gives an empty string, so a test expecting a message also fails when the input is
// accepted.
std::string messageOf(const Found& found) { return found ? "" : found.error().message; }

TEST(HyprlandWindows, TheShownWorkspacesWindowsFullscreenFloatingThenTiledByFocus) {
  const auto found = windowsOnScreen(recorded("clients.json"), recorded("monitors.json"));
  // Vector equality includes the order, so this list checks the sorting as well as the fields.
  // Fields not named here are expected at their defaults.
  const std::vector<Window> expected = {
      // fullscreen on the second monitor's workspace 2, focused; placed on that monitor
      {.id = 0xa0f45670,
       .app = "mpv",
       .title = "video.mkv - mpv",
       .rect = Rect{10, 10, 1900, 1060},
       .pid = 1701,
       .focused = true},
      {.id = 0xa0e01230,
       .app = "org.gnome.Calculator",
       .title = "Calculator",
       .rect = Rect{600, 300, 700, 450},
       .pid = 1610},
      {.id = 0xa0d7e900,
       .app = "firefox",
       .title = "Gr\u00fc\u00dfe \u2014 Mozilla Firefox",
       .rect = Rect{970, 50, 940, 1020},
       .pid = 1502},
      {.id = 0xa0b3c1d0, .app = "foot", .title = "~/src", .rect = Rect{10, 50, 940, 1020}, .pid = 1423},
      // not: thunderbird on workspace 3, which no monitor shows; an unmapped window
  };
  EXPECT_EQ(windowsOf(found), expected);
  // Holds for any 32-bit handle, the largest being 4294967295.
  for (const Window& window : expected) EXPECT_LE(window.id, 9'999'999'999);
  const HyprlandWindows& shown = *found;
  EXPECT_EQ(shown.screen, (Rect{0, 0, 3840, 1080})) << "both monitors";
  // Both names are kept even when they are equal.
  EXPECT_EQ(shown.windows[1].appNames, (std::vector<std::string>{"org.gnome.Calculator", "org.gnome.Calculator"}));
}

// A laptop's panel at scale 2 (2880x1800 pixels, 1440x900 logical), a
// monitor at scale 1 beside it, and one turned a quarter at scale 1.5.
TEST(HyprlandWindows, ListedInThePixelsOfTheirCapturesAtTheScaleOfTheirMonitor) {
  // In logical units the monitors lie side by side: 0 to 1440, 1440 to 3360, and the turned one
  // from 3360 to 4080.
  const std::string monitors = R"([
    {"id": 0, "name": "eDP-1", "x": 0, "y": 0, "width": 2880, "height": 1800, "scale": 2.00, "transform": 0,
     "activeWorkspace": {"id": 1}},
    {"id": 1, "name": "DP-1", "x": 1440, "y": 0, "width": 1920, "height": 1080, "scale": 1.00, "transform": 0,
     "activeWorkspace": {"id": 2}},
    {"id": 2, "name": "DP-2", "x": 3360, "y": 0, "width": 1920, "height": 1080, "scale": 1.50, "transform": 1,
     "activeWorkspace": {"id": 3}}])";
  // The number is printed in decimal after "0x", so handles from 1 to 9 read back unchanged. It
  // serves as the focus history too, and as none is 0, no window is focused.
  const auto client = [](int handle, const char* at, const char* size, int monitor, int workspace) {
    return "{\"address\": \"0x" + std::to_string(handle) + "\", \"mapped\": true, \"at\": " + at +
           ", \"size\": " + size + ", \"monitor\": " + std::to_string(monitor) +
           ", \"workspace\": {\"id\": " + std::to_string(workspace) +
           "}, \"focusHistoryID\": " + std::to_string(handle) + "}";
  };
  const std::string clients =
      "[" + client(1, "[100, 50]", "[600, 400]", 0, 1) + "," + client(2, "[1500, 100]", "[300, 200]", 1, 2) + "," +
      client(3, "[-20, 100]", "[100, 200]", 0, 1) + "," + client(4, "[3400, 100]", "[200, 100]", 2, 3) + "," +
      client(5, "[1340, 100]", "[200, 100]", 0, 1) + "]";
  const auto found = windowsOnScreen(clients, monitors);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->screen, (Rect{0, 0, 4080, 1280})) << "logical: the turned monitor 720x1280";
  // Window 2 starts at 1500 - 1440 = 60. Window 4 starts at (3400 - 3360) * 1.5 = 60 and is 200 *
  // 1.5 = 300 wide. Window 5 lies half on each of two monitors, 100 units apiece, and names
  // monitor 0, so its 1340 becomes 2680.
  const std::map<std::int64_t, Rect> expected = {
      {1, {200, 100, 1200, 800}},  // scale 2: twice the logical size and place
      {2, {60, 100, 300, 200}},    // scale 1, from its monitor's corner
      {3, {0, 200, 160, 400}},     // the part on the screen
      {4, {60, 150, 300, 150}},    // scale 1.5
      {5, {2680, 200, 400, 200}},  // across two: at the scale of the monitor Hyprland names
  };
  // Keyed by id, so the order plays no part here. A window without a rectangle is entered as an
  // empty one, which matches none of those expected.
  std::map<std::int64_t, Rect> listed;
  for (const HyprlandWindow& entry : found->windows) {
    listed[entry.window.id] = entry.window.rect.value_or(Rect{});
    EXPECT_NE(entry.logical, Rect{}) << entry.window.id << ": the logical place kept for captures";
  }
  EXPECT_EQ(listed, expected);
}

TEST(HyprlandWindows, OlderAndNewerFormatsSpecialWorkspacesAndOddEntries) {
  // These monitors have no position or size, so they cover no area and the windows keep their
  // logical rectangles.
  const std::string monitors = R"([{"activeWorkspace": {"id": 1}, "specialWorkspace": {"id": -98}},
                                   {"activeWorkspace": {"id": 4}, "disabled": true}])";
  // Two of the six entries are kept. The others fall out for a workspace whose monitor is
  // disabled, an address that is not hexadecimal, a missing "at", and not being an object.
  const std::string clients = R"([
    {"address": "0x1000000aa", "mapped": true, "hidden": false, "at": [0, 0], "size": [100, 50],
     "workspace": {"id": 1}, "class": "", "initialClass": "kitty", "title": "t", "pid": 7,
     "fullscreen": false, "floating": false, "focusHistoryID": 1, "stableId": "18000019"},
    {"address": "0x2000000bb", "mapped": true, "at": [5, 5], "size": [10, 10],
     "workspace": {"id": -98}, "class": "scratch", "title": "s", "fullscreen": true, "focusHistoryID": 0},
    {"address": "0x3000000cc", "mapped": true, "at": [5, 5], "size": [10, 10], "workspace": {"id": 4}, "title": "x"},
    {"address": "not an address", "mapped": true, "at": [5, 5], "size": [10, 10], "workspace": {"id": 1}},
    {"address": "0x4000000dd", "mapped": true, "size": [10, 10], "workspace": {"id": 1}},
    "not an object"
  ])";
  // The handles keep the low 32 bits, so 0x2000000bb becomes 0xbb. It comes first as fullscreen,
  // though sent second; the other takes its app from initialClass because its class is empty.
  const std::vector<Window> expected = {
      {.id = 0xbb, .app = "scratch", .title = "s", .rect = Rect{5, 5, 10, 10}, .focused = true},
      {.id = 0xaa, .app = "kitty", .title = "t", .rect = Rect{0, 0, 100, 50}, .pid = 7},
  };
  const auto found = windowsOnScreen(clients, monitors);
  EXPECT_EQ(windowsOf(found), expected);
  // ASSERT, not EXPECT: the lines after it index into the list and must not run on a shorter one.
  ASSERT_EQ(found->windows.size(), 2u);
  EXPECT_EQ(found->windows[1].toplevelIdentifier, "18000019") << "what its ext toplevel is named";
  EXPECT_EQ(found->windows[0].toplevelIdentifier, "") << "none reported";
}

TEST(HyprlandWindows, SaysSoWhenTheAnswerIsNotAListWithinTheLimits) {
  const std::string why = "Hyprland answered its window list in a form the companion does not understand ";
  EXPECT_EQ(messageOf(windowsOnScreen("unknown request", "[]")), why + "(clients: it is not JSON)");
  // Valid JSON, but an object where an array is needed; the message names the list at fault.
  EXPECT_EQ(messageOf(windowsOnScreen("[]", "{\"id\": 0}")), why + "(monitors: it is not a JSON array)");
  // Deep nesting has to end in an error at the depth limit, before it can use up the stack of a
  // recursive reader.
  EXPECT_EQ(messageOf(windowsOnScreen(std::string(100000, '['), "[]")),
            why + "(clients: it nests deeper than 512 levels)");
  // Empty lists are a valid answer with no windows, not a failure.
  EXPECT_TRUE(windowsOf(windowsOnScreen("[]", "[]")).empty());
}

// Positions and sizes beyond the 32-bit plane, which no real monitor has:
// such a monitor or window is left out rather than wrapped around.
TEST(HyprlandWindows, LeavesOutWhatLiesBeyondThe32BitPlane) {
  // The fourth monitor starts on the plane but would end beyond it, so it is kept with its width
  // cut to 2147483647 - 2147483000 = 647. With the ordinary monitor at 0 this gives the screen
  // width expected below.
  const std::string monitors = R"([
    {"x": 9223372036854775807, "y": 0, "width": 1, "height": 1, "activeWorkspace": {"id": 1}},
    {"x": 0, "y": 0, "width": 18446744073709551615, "height": 1, "activeWorkspace": {"id": 1}},
    {"x": -5000000000, "y": 0, "width": 10, "height": 10, "activeWorkspace": {"id": 1}},
    {"x": 2147483000, "y": 0, "width": 2147483647, "height": 100, "activeWorkspace": {"id": 1}},
    {"x": 0, "y": 0, "width": 1920, "height": 1080, "activeWorkspace": {"id": 1}}])";
  const auto client = [](const char* address, const char* at, const char* size) {
    return std::string(R"({"address": ")") + address + R"(", "mapped": true, "workspace": {"id": 1}, "at": )" + at +
           R"(, "size": )" + size + "}";
  };
  // 0x2 starts on the plane but ends at 2147483740, past 2147483647. The width of 0x3 is 2^32 + 1,
  // which would wrap to 1. 0x4 begins at the lowest position allowed and ends well inside, so it
  // stays.
  const std::string clients = "[" + client("0x1", "[9223372036854775807, 0]", "[10, 10]") + "," +
                              client("0x2", "[2147483640, 0]", "[100, 10]") + "," +
                              client("0x3", "[0, 0]", "[4294967297, 10]") + "," +
                              client("0x4", "[-2147483648, 0]", "[10, 10]") + "]";
  const auto found = windowsOnScreen(clients, monitors);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->screen, (Rect{0, 0, 2147483647, 1080})) << "its far edge kept on the plane";
  // This window touches no monitor, so its rectangle is the logical one, unscaled.
  const std::vector<Window> expected = {{.id = 4, .app = "", .title = "", .rect = Rect{-2147483648, 0, 10, 10}}};
  EXPECT_EQ(windowsOf(found), expected);
}

}  // namespace
}  // namespace companion::hyprland
