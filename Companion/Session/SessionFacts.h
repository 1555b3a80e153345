#pragma once
// What the companion's environment says about the desktop session.

#include "Companion/Session/BackendChoice.h"

#include <string>

namespace companion {

// The variables alone, and a wayland-* socket in XDG_RUNTIME_DIR when
// WAYLAND_DISPLAY is not set; asks no compositor or bus.
SessionFacts environmentFacts();

// The name of a Wayland socket in `runtimeDirectory` ("wayland-0" first),
// or empty when there is none.
std::string findWaylandSocket(const std::string& runtimeDirectory);

}  // namespace companion
