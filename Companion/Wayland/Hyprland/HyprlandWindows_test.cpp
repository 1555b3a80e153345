#include "Companion/Wayland/Hyprland/HyprlandWindows.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace companion::hyprland {
namespace {

std::string recorded(const char* name) {
  std::ifstream file(std::string(SHOTLUX_HYPRLAND_RECORDED) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using Found = std::variant<HyprlandWindows, std::string>;

std::vector<Window> windowsOf(const Found& found) {
  if (const auto* why = std::get_if<std::string>(&found)) {
    ADD_FAILURE() << *why;
    return {};
  }
  std::vector<Window> windows;
  for (const HyprlandWindow& entry : std::get<HyprlandWindows>(found).windows) windows.push_back(entry.window);
  return windows;
}

TEST(HyprlandWindows, TheShownWorkspacesWindowsFullscreenFloatingThenTiledByFocus) {
  const auto found = windowsOnScreen(recorded("clients.json"), recorded("monitors.json"));
  const std::vector<Window> expected = {
      // fullscreen on the second monitor's workspace 2, focused
      {.id = 0xa0f45670,
       .app = "mpv",
       .title = "video.mkv - mpv",
       .rect = Rect{1930, 10, 1900, 1060},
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
  for (const Window& window : expected) EXPECT_LE(window.id, 9'999'999'999);
  const HyprlandWindows& shown = std::get<HyprlandWindows>(found);
  EXPECT_EQ(shown.screen, (Rect{0, 0, 3840, 1080})) << "both monitors";
  EXPECT_EQ(shown.windows[1].appNames, (std::vector<std::string>{"org.gnome.Calculator", "org.gnome.Calculator"}));
}

TEST(HyprlandWindows, OlderFormatsSpecialWorkspacesAndOddEntries) {
  const std::string monitors = R"([{"activeWorkspace": {"id": 1}, "specialWorkspace": {"id": -98}},
                                   {"activeWorkspace": {"id": 4}, "disabled": true}])";
  const std::string clients = R"([
    {"address": "0x1000000aa", "mapped": true, "hidden": false, "at": [0, 0], "size": [100, 50],
     "workspace": {"id": 1}, "class": "", "initialClass": "kitty", "title": "t", "pid": 7,
     "fullscreen": false, "floating": false, "focusHistoryID": 1},
    {"address": "0x2000000bb", "mapped": true, "at": [5, 5], "size": [10, 10],
     "workspace": {"id": -98}, "class": "scratch", "title": "s", "fullscreen": true, "focusHistoryID": 0},
    {"address": "0x3000000cc", "mapped": true, "at": [5, 5], "size": [10, 10], "workspace": {"id": 4}, "title": "x"},
    {"address": "not an address", "mapped": true, "at": [5, 5], "size": [10, 10], "workspace": {"id": 1}},
    {"address": "0x4000000dd", "mapped": true, "size": [10, 10], "workspace": {"id": 1}},
    "not an object"
  ])";
  const std::vector<Window> expected = {
      {.id = 0xbb, .app = "scratch", .title = "s", .rect = Rect{5, 5, 10, 10}, .focused = true},
      {.id = 0xaa, .app = "kitty", .title = "t", .rect = Rect{0, 0, 100, 50}, .pid = 7},
  };
  EXPECT_EQ(windowsOf(windowsOnScreen(clients, monitors)), expected);
}

TEST(HyprlandWindows, SaysSoWhenTheAnswerIsNotAList) {
  const std::string why = "Hyprland answered its window list in a form the companion does not understand";
  EXPECT_EQ(windowsOnScreen("unknown request", "[]"), Found(why));
  EXPECT_EQ(windowsOnScreen("[]", "{\"id\": 0}"), Found(why));
  EXPECT_TRUE(windowsOf(windowsOnScreen("[]", "[]")).empty());
}

}  // namespace
}  // namespace companion::hyprland
