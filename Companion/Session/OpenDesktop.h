#pragma once
// Opens the backend that serves the companion's desktop session.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Session/BackendChoice.h"

#include <memory>
#include <string>

namespace companion {

// Fails when the session has no display the companion can serve, or its
// backend cannot start; the message says why.
OpenedDesktop openDesktop();

// The backend of a session a tool named (facts checked by
// requestedSessionFacts), chosen as for the companion's own session. KWin
// and GNOME Shell are reached over the companion's own session bus, so
// their sessions are served only when that bus can be theirs: when the
// companion runs in the same Wayland session, or in none.
OpenedDesktop openRequestedDesktop(const SessionFacts& facts);

// The name (see sessionName) the companion's own session has; empty when its
// environment names no display.
std::string ownSessionName();

}  // namespace companion
