/*
 * Tests how windows told by the shell are chosen for a capture and how they are listed. The choice
 * tests run a request through sceneOf and chooseCandidate, then look up the result in the shell's
 * own list; the others call listedRect and listedAppOf directly.
 */
#include "Companion/Wayland/Gnome/ShellScene.h"

#include "Companion/Desktop/testing/CaptureRequests.h"
#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

namespace companion::gnome {
namespace {

using companion::testing::byApp;
using companion::testing::byId;

// What a capture records for a request: the shell's window id, what its screen
// cast shows and the part of its frame on screen; or why nothing.
struct ChosenWindow {
  std::uint64_t shellId = 0;
  Rect buffer;
  Rect visible;

  bool operator==(const ChosenWindow&) const = default;
};
using Chosen = platform::Result<ChosenWindow>;

// The index found in scene.windows is used on shell.windows, which works only because sceneOf
// keeps the order and leaves no window out.
Chosen chooseWindow(const ShellWindows& shell, const CaptureRequest& request, WindowIds& ids) {
  const Scene scene = sceneOf(shell, ids);
  TRY_ASSIGN(const Choice choice, chooseCandidate(scene.windows, request, scene.screens));
  const auto& [index, visible] = choice;
  return ChosenWindow{shell.windows[index].id, shell.windows[index].buffer, visible};
}

// The buffer reaches 10 units beyond the frame on each side, as shadows would: frame {0, 40, 100,
// 100} gives buffer {-10, 30, 120, 120}.
ShellWindow window(std::uint64_t id, Rect frame) {
  ShellWindow result;
  result.id = id;
  result.frame = frame;
  result.buffer = {frame.x - 10, frame.y - 10, frame.width + 20, frame.height + 20};
  return result;
}

TEST(GnomeWindowChoice, TakesListedIdsAllNamesAndGivesTheBufferToRecord) {
  ShellWindows shell{{window(1'000'000'001, {0, 40, 100, 100}), window(20'000'000'000, {-50, 40, 100, 100})},
                     {0, 0, 1280, 720}};
  shell.windows[0].appName = "Terminal";
  shell.windows[1].appId = "org.mozilla.firefox";
  WindowIds ids;
  EXPECT_EQ(chooseWindow(shell, byApp("terminal"), ids),
            Chosen(ChosenWindow{1'000'000'001, {-10, 30, 120, 120}, {0, 40, 100, 100}}));
  // The same `ids` has to serve here and in chooseWindow, since sceneOf asks it again for this
  // window and the request must carry the id it then gives. The frame runs from x -50 to 50, so 50
  // of its 100 units are visible.
  const std::int64_t standIn = ids.listed(20'000'000'000);
  EXPECT_EQ(chooseWindow(shell, byId(standIn), ids),
            Chosen(ChosenWindow{20'000'000'000, {-60, 30, 120, 120}, {0, 40, 50, 100}}))
      << "a long id by its stand-in, clipped to the screen";
  // The scene holds ids as listed, so the shell's own long id matches nothing.
  EXPECT_EQ(chooseWindow(shell, byId(20'000'000'000), ids),
            Chosen(platform::failure("no window with id 20000000000 is on screen")));
  EXPECT_TRUE(chooseWindow(shell, byApp("MOZILLA"), ids).has_value()) << "the application id counts";
}

// Stage units are pixels unless monitors are scaled in logical units: then
// a window's capture comes at its own (whole) scale and the screen's at the
// stage's, and the list tells those pixels.
TEST(GnomeListedRect, TheWindowAsItsCaptureShowsItPlacedInTheScreensPixels) {
  const auto shown = [](Rect frame, double scale, std::int32_t monitorX = 0) {
    ShellWindow result = window(1, frame);
    result.scale = scale;
    result.monitorX = monitorX;
    return result;
  };
  const Rect stage{0, 0, 1280, 720};
  // In the case partly off the stage, the frame spans x -50 to 150: 150 units remain visible, 300
  // pixels at scale 2, starting at 0. On the second monitor, x 1300 less the monitor's 1280 leaves
  // 20. At scale 1.25 the position follows the stage (48 becomes 60) while the size follows the
  // window's 2 (400 becomes 800).
  const struct {
    const char* what;
    ShellWindow window;
    ShellWindows shell;
    Rect listed;
  } cases[] = {
      {"stage units are pixels", shown({30, 48, 400, 300}, 1), {{}, stage, 1}, {30, 48, 400, 300}},
      {"scale 2", shown({30, 48, 400, 300}, 2), {{}, stage, 2}, {60, 96, 800, 600}},
      {"scale 1.25: the window's capture at 2", shown({30, 48, 400, 300}, 2), {{}, stage, 1.25}, {38, 60, 800, 600}},
      {"partly off the stage at scale 2", shown({-50, 100, 200, 100}, 2), {{}, stage, 2}, {0, 200, 300, 200}},
      {"on a second monitor", shown({1300, 40, 100, 100}, 1, 1280), {{}, {0, 0, 2560, 720}, 1}, {20, 40, 100, 100}},
      {"off the stage: the frame as told", shown({1300, 40, 100, 100}, 2), {{}, stage, 2}, {1300, 40, 100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(listedRect(c.window, c.shell), c.listed) << c.what;
}

TEST(GnomeWindowChoice, TheListedAppIsTheClassThenTheIdThenTheName) {
  // Each step adds a name that ranks higher and leaves the earlier ones set, so the result shows
  // precedence and not merely which name is filled in.
  ShellWindow shown;
  shown.appName = "Files";
  EXPECT_EQ(listedAppOf(shown), "Files");
  shown.appId = "org.gnome.Nautilus";
  EXPECT_EQ(listedAppOf(shown), "org.gnome.Nautilus");
  shown.wmClass = "org.gnome.Nautilus.Devel";
  EXPECT_EQ(listedAppOf(shown), "org.gnome.Nautilus.Devel");
}

}  // namespace
}  // namespace companion::gnome
