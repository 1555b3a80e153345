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
  Window window;                      // as listed: in the pixels of its captures
  Rect logical;                       // where Hyprland places it, in its logical units
  std::vector<std::string> appNames;  // class and initial class, for --app
  // Its ext-foreign-toplevel identifier: the "stableId" Hyprland reports
  // since 0.54, which its toplevel list names the window by too; empty before.
  std::string toplevelIdentifier;

  bool operator==(const HyprlandWindow&) const = default;
};

struct HyprlandWindows {
  std::vector<HyprlandWindow> windows;
  Rect screen;  // around every monitor, in logical units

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
// Hyprland places windows and monitors in logical units, while its captures
// come in the monitors' pixels (twice as many each way at scale 2): each
// window is listed as its capture shows it, the part on the screen at the
// scale of its monitor, from the top-left corner of that monitor's capture.
// A window on no monitor is listed in logical units.
platform::Result<HyprlandWindows> windowsOnScreen(std::string_view clientsJson, std::string_view monitorsJson);

}  // namespace companion::hyprland
