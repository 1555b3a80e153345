#pragma once
// Which desktop session the tool runs in, for the companion to serve: the
// display of the caller, never the one the companion happens to run in.

#include "ShotluxCLI/Shotlux.h"

#include <optional>

namespace shotlux {

// The request's "session" member from the tool's environment; nullopt when
// the environment names no display (a plain SSH login, a cron job), which
// leaves the choice to the companion.
std::optional<JsonObject> callerSession();

}  // namespace shotlux
