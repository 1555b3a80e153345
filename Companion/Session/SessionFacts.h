#pragma once
// What the companion's environment says about the desktop session.

#include "Companion/Session/BackendChoice.h"
#include "Platform/Deadline.h"

#include <string>

namespace companion {

// The variables alone, and a wayland-* socket in XDG_RUNTIME_DIR when
// WAYLAND_DISPLAY is not set; asks no compositor or bus.
SessionFacts environmentFacts();

// Adds what the session bus tells of a Wayland session's compositor (who
// owns org.gnome.Shell, org.kde.KWin), asking until `deadline` at most; asks
// nothing when the environment already names the compositor or there is no
// Wayland session.
void addBusFacts(SessionFacts& facts, platform::Deadline deadline);

// The name of a Wayland socket in `runtimeDirectory` ("wayland-0" first),
// or empty when there is none.
std::string findWaylandSocket(const std::string& runtimeDirectory);

}  // namespace companion
