#pragma once
// The visible top-level windows with what a user or agent knows them by.

#include "Companion/Desktop/Geometry.h"
#include "Companion/X11/ClientStack.h"
#include "Companion/X11/DisplayContext.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion {

struct WindowInfo {
  xcb_window_t id = XCB_WINDOW_NONE;  // the client window
  Rect rect;                          // its inside, in root coordinates
  std::string title;                  // valid UTF-8
  std::string instance;               // WM_CLASS, both parts
  std::string className;
  std::string processName;
  std::vector<std::string> applicationIds;  // as toolkits set them
  std::optional<std::uint32_t> pid;
  bool focused = false;
  // A panel, dock or desktop background (_NET_WM_WINDOW_TYPE): listed, but
  // not what a user means by "the window".
  bool dockOrDesktop = false;

  bool operator==(const WindowInfo&) const = default;

  // What the window is listed under: its class, else its process.
  const std::string& app() const { return className.empty() ? processName : className; }
  // Every name `--app` may match: WM_CLASS, process, application ids.
  std::vector<std::string> appNames() const;
};

// Mapped, not override-redirect, non-empty and at least partly on screen;
// front to back.
std::vector<WindowInfo> visibleWindows(const DisplayContext& display);
// The same for clients already found.
std::vector<WindowInfo> visibleWindows(const DisplayContext& display, const ClientStack& stack);

// The process's name (its `comm`), or empty when it cannot be read.
std::string processName(std::uint32_t pid);

// For each window, the window itself and its ancestors below the root,
// innermost first: the last is a manager's frame, or the window itself when
// it is not reparented.
std::vector<std::vector<xcb_window_t>> ancestries(const DisplayContext& display,
                                                  const std::vector<xcb_window_t>& windows);

// For each window, its ancestor that is a child of the root (a manager's
// frame, or the window itself when it is not reparented).
std::vector<xcb_window_t> topLevelAncestors(const DisplayContext& display, const std::vector<xcb_window_t>& windows);

// The window's inside in root coordinates; nullopt when it does not exist.
std::optional<Rect> windowRect(const DisplayContext& display, xcb_window_t window);

// The whole root window.
Rect screenRect(const DisplayContext& display);

}  // namespace companion
