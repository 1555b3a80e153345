/*
 * Turns the shell's window list into the Scene that a capture request is matched against, and
 * works out the name and rectangle to list for a window. Windows keep the shell's order, so an
 * index into the scene also serves for the shell's list.
 */
#include "Companion/Wayland/Gnome/ShellScene.h"

#include <cmath>

namespace companion::gnome {

std::vector<std::string> appNamesOf(const ShellWindow& window) {
  return {window.wmClass, window.appId, window.appName};
}

// The reference points into `window` and must not outlive it.
const std::string& listedAppOf(const ShellWindow& window) {
  if (!window.wmClass.empty()) return window.wmClass;
  if (!window.appId.empty()) return window.appId;
  return window.appName;
}

Rect listedRect(const ShellWindow& window, const ShellWindows& shell) {
  const Rect visible = intersection(window.frame, shell.screen);
  // A window wholly off the stage keeps its frame in stage units, neither scaled nor moved to its
  // monitor.
  if (visible.empty()) return window.frame;
  // The window's capture is its buffer painted at its scale (whole pixels
  // cut off), then cut to the visible part of its frame.
  const auto painted = [&](std::uint32_t units) { return static_cast<std::uint32_t>(double(units) * window.scale); };
  const Rect part =
      visiblePartOfFrame(window.buffer, visible, painted(window.buffer.width), painted(window.buffer.height));
  // Only the position uses the screen's scale; the size comes from the window's own. At 1.25, x 30
  // becomes 37.5 and rounds to 38.
  const auto onScreen = [&](std::int64_t units) {
    return static_cast<std::int32_t>(std::llround(double(units) * shell.screenScale));
  };
  return {onScreen(std::int64_t{visible.x} - window.monitorX), onScreen(std::int64_t{visible.y} - window.monitorY),
          part.width, part.height};
}

Scene sceneOf(const ShellWindows& shell, WindowIds& ids) {
  Scene scene{{}, {shell.screen}};
  scene.windows.reserve(shell.windows.size());
  for (const ShellWindow& window : shell.windows) {
    scene.windows.push_back({.id = ids.listed(window.id),
                             .rect = window.frame,
                             .focused = window.focused,
                             .appNames = appNamesOf(window),
                             .title = window.title});
  }
  return scene;
}

}  // namespace companion::gnome
