#include "Companion/Wayland/Gnome/ShellScene.h"

namespace companion::gnome {

std::vector<std::string> appNamesOf(const ShellWindow& window) {
  return {window.wmClass, window.appId, window.appName};
}

const std::string& listedAppOf(const ShellWindow& window) {
  if (!window.wmClass.empty()) return window.wmClass;
  if (!window.appId.empty()) return window.appId;
  return window.appName;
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
