#pragma once
// Hyprland's request socket: one request a connection, answered whole, then closed.

#include <optional>
#include <string>

namespace companion::hyprland {

// The socket of instance `signature`: $XDG_RUNTIME_DIR/hypr/SIGNATURE/.socket.sock
// (Hyprland 0.40 and later), else /tmp/hypr/SIGNATURE/.socket.sock where that
// exists (earlier versions).
std::string requestSocketPath(const std::string& runtimeDirectory, const std::string& signature);

// Sends `request` (e.g. "j/clients") and reads the answer until Hyprland
// closes the connection; nullopt with `error` set when it fails or takes
// longer than `timeout` seconds.
std::optional<std::string> askHyprland(const std::string& socketPath, const std::string& request, double timeout,
                                       std::string& error);

}  // namespace companion::hyprland
