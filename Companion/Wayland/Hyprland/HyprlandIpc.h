#pragma once
// Hyprland's request socket: one request a connection, answered whole, then closed.

#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <cstddef>
#include <string>

namespace companion::hyprland {

// Far above any window list.
inline constexpr std::size_t largestHyprlandAnswer = 64u << 20;

// The socket of instance `signature` (HYPRLAND_INSTANCE_SIGNATURE):
// $XDG_RUNTIME_DIR/hypr/SIGNATURE/.socket.sock (Hyprland 0.40 and later),
// else /tmp/hypr/SIGNATURE/.socket.sock where that exists (earlier
// versions), but only when it is the user's own and no one else could have
// put it in place. A failure when the signature is no single file name or
// the socket in /tmp is not to be trusted.
platform::Result<std::string> requestSocketPath(const std::string& runtimeDirectory, const std::string& signature);

// Sends `request` (e.g. "j/clients") to the Hyprland at `socketPath`, which
// must run as the user, and reads the answer until it closes the connection:
// at most largestHyprlandAnswer bytes, by `deadline`.
platform::Result<std::string> askHyprland(const std::string& socketPath, const std::string& request,
                                          platform::Deadline deadline);

}  // namespace companion::hyprland
