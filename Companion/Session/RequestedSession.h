#pragma once
// The desktop session a tool names in its request. The request is outside
// input: before anything connects, every socket it names must be one of the
// user's own, in a directory no other user can write to, so that no name
// leads the companion to another user's compositor or a planted socket. The
// X server's own access rules decide over an X display, with the user's
// credentials only.

#include "Companion/Session/BackendChoice.h"
#include "Platform/Result.h"

#include <map>
#include <string>

namespace companion {

// The request's "session" member: environment variable → value.
using SessionVariables = std::map<std::string, std::string>;

// The checked facts of the named session (sockets by their real paths), or
// why the companion will not serve it.
platform::Result<SessionFacts> requestedSessionFacts(const SessionVariables& variables);

// What tells one session from another, also for the log: the Wayland socket's
// real path when there is one, else the X display and the credentials it is
// reached with ("DISPLAY=:1", "DISPLAY=:1 XAUTHORITY=/run/user/1000/xauth").
std::string sessionName(const SessionFacts& facts);

// The path of a socket that is the current user's own, in directories no
// other user can change (platform::checkOwnedByUser), with its symbolic
// links resolved; else why not.
platform::Result<std::string> ownSocket(const std::string& path);

}  // namespace companion
