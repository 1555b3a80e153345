#pragma once
// Which desktop backend serves the session the companion runs in, decided
// from what the session shows of itself. A Wayland session always wins over
// X11: there the X server is Xwayland, whose root window is black.

#include <string>
#include <vector>

namespace companion {

struct SessionFacts {
  std::string waylandDisplay = {};               // WAYLAND_DISPLAY, else a wayland-* socket found in XDG_RUNTIME_DIR
  std::string x11Display = {};                   // DISPLAY
  std::string swaySocket = {};                   // SWAYSOCK
  std::string hyprlandSignature = {};            // HYPRLAND_INSTANCE_SIGNATURE
  std::string currentDesktop = {};               // XDG_CURRENT_DESKTOP
  bool kwinOnBus = false;                        // org.kde.KWin owned on the session bus
  bool gnomeShellOnBus = false;                  // org.gnome.Shell owned on the session bus
  std::vector<std::string> waylandGlobals = {};  // interfaces the compositor advertises, when asked
  // Not for the choice, for the backend that opens:
  std::string runtimeDirectory = {};  // XDG_RUNTIME_DIR (Hyprland's sockets are below it)
  std::string xAuthority = {};        // XAUTHORITY of a tool's session, when it names one
};

enum class Backend { x11, sway, hyprland, wlroots, kde, gnome, unsupported, none };

struct BackendChoice {
  Backend backend = Backend::none;
  // For unsupported and none: why, in words a user can act on.
  std::string reason = {};

  bool operator==(const BackendChoice&) const = default;
};

BackendChoice chooseBackend(const SessionFacts& facts);

// The Wayland globals that tell compositors apart.
inline constexpr const char* wlrScreencopyGlobal = "zwlr_screencopy_manager_v1";

}  // namespace companion
