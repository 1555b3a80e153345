#pragma once
// Which of GNOME Shell's windows a capture request means, and the part of
// it that is on screen.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/WindowIds.h"

#include <string>
#include <variant>

namespace companion::gnome {

struct ChosenWindow {
  std::uint64_t shellId = 0;
  Rect buffer;   // what the window's screen cast shows: its frame and shadows
  Rect visible;  // the part of its frame on screen

  bool operator==(const ChosenWindow&) const = default;
};

// The window named by id or app, else the focused one, else the frontmost;
// or the message that says why there is none. Not for screen requests.
std::variant<ChosenWindow, std::string> chooseWindow(const ShellWindows& shell, const CaptureRequest& request,
                                                     const WindowIds& ids);

// The names `--app` matches for a window.
std::vector<std::string> appNamesOf(const ShellWindow& window);
// The name `list` shows.
const std::string& listedAppOf(const ShellWindow& window);

// `visible` in the pixels of a video frame of `frameWidth` x `frameHeight`
// that shows all of `chosen.buffer` (scaled, on a monitor with a scale).
Rect visiblePartOfFrame(const ChosenWindow& chosen, std::uint32_t frameWidth, std::uint32_t frameHeight);

}  // namespace companion::gnome
