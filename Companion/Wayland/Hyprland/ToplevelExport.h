#pragma once
// One window's own pixels through Hyprland's hyprland-toplevel-export-v1,
// on the shared Wayland connection, into its shared memory.

#include "Companion/Wayland/Screencopy.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include "hyprland-toplevel-export-v1-client-protocol.h"

#include <cstdint>
#include <memory>

SHOTLUX_WAYLAND_PROXY(hyprland_toplevel_export_manager_v1, hyprland_toplevel_export_manager_v1_destroy);
SHOTLUX_WAYLAND_PROXY(hyprland_toplevel_export_frame_v1, hyprland_toplevel_export_frame_v1_destroy);

namespace companion::hyprland {

// The window whose Hyprland handle is `handle` (the low 32 bits of its
// address), pointer not drawn, copied into `spare` when it fits (else new
// memory); or why not by `deadline`.
platform::Result<wayland::Screenshot> exportToplevel(wayland::Connection& connection,
                                                     hyprland_toplevel_export_manager_v1* manager, wl_shm* shm,
                                                     std::uint32_t handle, platform::Deadline deadline,
                                                     std::unique_ptr<wayland::ShmBuffer>& spare);

}  // namespace companion::hyprland
