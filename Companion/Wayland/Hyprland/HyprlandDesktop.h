#pragma once
// The desktop of Hyprland: its windows from its request socket; a window's
// own pixels through the ext-image-copy-capture toplevel source where offered,
// else hyprland-toplevel-export-v1; the screen through the output source or
// wlr-screencopy.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// The desktop of the Hyprland instance `signature` (HYPRLAND_INSTANCE_SIGNATURE)
// whose request socket is below `runtimeDirectory` (XDG_RUNTIME_DIR) and
// whose Wayland display is `waylandDisplay`.
std::unique_ptr<Desktop> openHyprlandDesktop(const std::string& runtimeDirectory, const std::string& signature,
                                             const std::string& waylandDisplay);

}  // namespace companion
