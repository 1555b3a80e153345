#pragma once
// Which of GNOME Shell's windows a capture request means, and the part of
// it that is on screen.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/WindowIds.h"

#include <string>
#include <variant>
#include <vector>

namespace companion::gnome {

struct ChosenWindow {
  std::uint64_t shellId = 0;
  Rect buffer;   // what the window's screen cast shows: its frame and shadows
  Rect visible;  // the part of its frame on screen

  bool operator==(const ChosenWindow&) const = default;
};

// As on every desktop (chooseCandidate), with the ids as listed; or the
// message that says why there is none. Not for screen requests.
std::variant<ChosenWindow, std::string> chooseWindow(const ShellWindows& shell, const CaptureRequest& request,
                                                     WindowIds& ids);

// The names `--app` matches for a window.
std::vector<std::string> appNamesOf(const ShellWindow& window);
// The name `list` shows.
const std::string& listedAppOf(const ShellWindow& window);

}  // namespace companion::gnome
