#include "Companion/Wayland/Gnome/ShellScene.h"

#include "Companion/Desktop/testing/CaptureRequests.h"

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

Chosen chooseWindow(const ShellWindows& shell, const CaptureRequest& request, WindowIds& ids) {
  const Scene scene = sceneOf(shell, ids);
  TRY_ASSIGN(const Choice choice, chooseCandidate(scene.windows, request, scene.screens));
  const auto& [index, visible] = choice;
  return ChosenWindow{shell.windows[index].id, shell.windows[index].buffer, visible};
}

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
  const std::int64_t standIn = ids.listed(20'000'000'000);
  EXPECT_EQ(chooseWindow(shell, byId(standIn), ids),
            Chosen(ChosenWindow{20'000'000'000, {-60, 30, 120, 120}, {0, 40, 50, 100}}))
      << "a long id by its stand-in, clipped to the screen";
  EXPECT_EQ(chooseWindow(shell, byId(20'000'000'000), ids),
            Chosen(platform::failure("no window with id 20000000000 is on screen")));
  EXPECT_TRUE(chooseWindow(shell, byApp("MOZILLA"), ids).has_value()) << "the application id counts";
}

TEST(GnomeWindowChoice, TheListedAppIsTheClassThenTheIdThenTheName) {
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
