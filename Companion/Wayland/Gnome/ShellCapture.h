#pragma once
// Captures taken by GNOME Shell itself, through the companion's extension:
// the stage as the user sees it (no screen cast, so no screen-sharing
// indicator in it) or one window's own pixels (whole, also when covered).

#include "Companion/Desktop/FramePixels.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"
#include "Platform/SessionBus.h"

#include <cstdint>
#include <optional>

namespace companion::gnome {

// The picture of the primary monitor, or with `window` (a MetaWindow id) of
// that window's buffer (its frame and shadows), into `pixels` (whose buffer
// is kept when large enough). False when the shell has no extension that
// captures (none enabled, or one loaded before it could): the caller then
// takes a screen cast.
platform::Result<bool> captureThroughShell(platform::SessionBus& bus, std::optional<std::uint64_t> window,
                                           Frame& pixels, platform::Deadline deadline);

}  // namespace companion::gnome
