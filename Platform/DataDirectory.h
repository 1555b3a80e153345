#pragma once
// Per-user directories under the XDG Base Directory rules.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (an
// empty or relative value counts as unset). nullopt when no home is known.
std::optional<std::string> userDataDirectory();

// $XDG_STATE_HOME when absolute, else $HOME/.local/state.
std::optional<std::string> userStateDirectory();

// The current user's home: $HOME when set and non-empty, else the password database's entry.
std::optional<std::string> homeDirectory();

// Creates every missing directory of `path` with mode 0700, so that nothing we
// create there is readable by other users; existing directories are reused as
// they are. False when `path` is not a directory afterwards, with errno telling
// why (ENOTDIR when a file stands in the way).
bool makePrivateDirectories(const std::string& path);

}  // namespace platform
