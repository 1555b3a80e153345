#pragma once
// The desktop of Hyprland: its windows from its request socket. Captures
// are not supported there yet; each says so.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// The desktop of the Hyprland instance `signature` (HYPRLAND_INSTANCE_SIGNATURE)
// whose sockets are below `runtimeDirectory` (XDG_RUNTIME_DIR).
std::unique_ptr<Desktop> openHyprlandDesktop(const std::string& runtimeDirectory, const std::string& signature);

}  // namespace companion
