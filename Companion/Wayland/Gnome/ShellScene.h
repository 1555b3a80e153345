#pragma once
// GNOME Shell's windows as a capture sees them: the ids as listed, every
// name --app matches.

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/WindowIds.h"

#include <string>
#include <vector>

namespace companion::gnome {

// The windows front to back (`scene.windows[i]` is `shell.windows[i]`), on the whole stage.
Scene sceneOf(const ShellWindows& shell, WindowIds& ids);

// Where `list` puts a window: as its capture shows it, the part of its frame
// on the stage at the window's capture scale, placed from the top-left
// corner of its monitor in the pixels of a capture of the screen.
Rect listedRect(const ShellWindow& window, const ShellWindows& shell);

// The names `--app` matches for a window.
std::vector<std::string> appNamesOf(const ShellWindow& window);
// The name `list` shows.
const std::string& listedAppOf(const ShellWindow& window);

}  // namespace companion::gnome
