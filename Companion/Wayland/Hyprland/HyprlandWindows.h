#pragma once
// The windows Hyprland shows, from the JSON of its IPC requests "j/clients"
// and "j/monitors" (what `hyprctl clients -j` and `hyprctl monitors -j` print).

#include "Companion/Desktop/Desktop.h"
#include "Platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace companion::hyprland {

struct HyprlandWindow {
  Window window;
  std::vector<std::string> appNames;  // class and initial class, for --app

  bool operator==(const HyprlandWindow&) const = default;
};

struct HyprlandWindows {
  std::vector<HyprlandWindow> windows;
  Rect screen;  // around every monitor

  bool operator==(const HyprlandWindows&) const = default;
};

// The mapped windows on a workspace some monitor shows, front to back:
// their ids the low 32 bits of Hyprland's window addresses (the handle its
// toplevel export takes), their app the class (else the initial class);
// fullscreen first, then floating, then tiled, each most recently focused
// first (Hyprland tells no stacking order; focus is its nearest sign). The
// JSON is read within the platform's limits; a monitor or window placed
// beyond the 32-bit plane is left out. A failure when the JSON is not what
// Hyprland sends.
platform::Result<HyprlandWindows> windowsOnScreen(std::string_view clientsJson, std::string_view monitorsJson);

}  // namespace companion::hyprland
