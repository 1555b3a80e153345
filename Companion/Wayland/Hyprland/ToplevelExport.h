#pragma once
// One window's own pixels through Hyprland's hyprland-toplevel-export-v1,
// on a Wayland connection of its own.

#include "Companion/Desktop/FramePixels.h"
#include "Platform/Deadline.h"

#include <cstdint>
#include <string>
#include <variant>

namespace companion::hyprland {

// The window whose Hyprland handle is `handle` (the low 32 bits of its
// address), top row first, pointer not drawn, from the Wayland display
// `display` (a socket name or path; empty: WAYLAND_DISPLAY); or why not by
// `deadline`.
std::variant<Frame, std::string> exportToplevel(const std::string& display, std::uint32_t handle,
                                                platform::Deadline deadline);

}  // namespace companion::hyprland
