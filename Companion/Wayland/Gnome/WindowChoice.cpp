/*
 * Picks one window from the shell's list for a capture request, then finds where its visible part
 * lies in the window's video frame. chooseWindow tries id, app, focus and front in that order, and
 * passes its pick to onScreen, which clips the frame to the screen or returns a message. The
 * resulting ChosenWindow is what visiblePartOfFrame later scales to pixels.
 */
#include "Companion/Wayland/Gnome/WindowChoice.h"

#include "Companion/Desktop/AppMatch.h"
#include "Platform/Utf8.h"

namespace companion::gnome {
namespace {

std::variant<ChosenWindow, std::string> onScreen(const ShellWindow& window, const Rect& screen,
                                                 const std::string& notOnScreen) {
  const Rect visible = intersection(window.frame, screen);
  if (visible.empty()) return notOnScreen;
  return ChosenWindow{window.id, window.buffer, visible};
}

}  // namespace

std::vector<std::string> appNamesOf(const ShellWindow& window) { return {window.wmClass, window.appId, window.appName}; }

const std::string& listedAppOf(const ShellWindow& window) {
  if (!window.wmClass.empty()) return window.wmClass;
  if (!window.appId.empty()) return window.appId;
  return window.appName;
}

std::variant<ChosenWindow, std::string> chooseWindow(const ShellWindows& shell, const CaptureRequest& request,
                                                     const WindowIds& ids) {
  const std::string notOnScreen = "the window is not on screen";
  if (request.windowID) {
    const std::string unknown = "no window with id " + std::to_string(*request.windowID) + " is on screen";
    const std::optional<std::uint64_t> shellId = ids.shellId(*request.windowID);
    for (const ShellWindow& window : shell.windows) {
      // An id that is known but off screen gets the same message as an unknown one.
      if (shellId && window.id == *shellId) return onScreen(window, shell.screen, unknown);
    }
    return unknown;
  }
  if (request.app) {
    const std::string query = foldCase(*request.app);
    for (const ShellWindow& window : shell.windows) {
      // The first match in list order decides, even if it proves to be off screen.
      if (namesMatchApp(appNamesOf(window), query)) return onScreen(window, shell.screen, notOnScreen);
    }
    return "no window of an app matching \"" + platform::toValidUtf8(*request.app) + "\"";
  }
  for (const ShellWindow& window : shell.windows) {
    if (window.focused) return onScreen(window, shell.screen, notOnScreen);
  }
  if (shell.windows.empty()) return std::string("no window is on screen");
  return onScreen(shell.windows.front(), shell.screen, notOnScreen);
}

Rect visiblePartOfFrame(const ChosenWindow& chosen, std::uint32_t frameWidth, std::uint32_t frameHeight) {
  const Rect& whole = chosen.buffer;
  // Keeps the divisions by the buffer's width and height below from dividing by zero.
  if (whole.empty()) return {};
  const auto scaled = [](std::int64_t value, std::uint32_t to, std::uint32_t from) {
    return static_cast<std::int64_t>(value * to / from);
  };
  // Edges are measured from the buffer's corner and scaled in 64 bits, then subtracted to give the
  // size. With a buffer at x 90, 120 wide, a visible part at x 100, 100 wide, and a frame 240
  // wide, left is 10 * 240 / 120 = 20 and right 110 * 240 / 120 = 220, so the width is 200.
  const std::int64_t left = scaled(chosen.visible.x - whole.x, frameWidth, whole.width);
  const std::int64_t top = scaled(chosen.visible.y - whole.y, frameHeight, whole.height);
  const std::int64_t right =
      scaled(std::int64_t{chosen.visible.x} + chosen.visible.width - whole.x, frameWidth, whole.width);
  const std::int64_t bottom =
      scaled(std::int64_t{chosen.visible.y} + chosen.visible.height - whole.y, frameHeight, whole.height);
  const Rect part{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  return intersection(part, Rect{0, 0, frameWidth, frameHeight});
}

}  // namespace companion::gnome
