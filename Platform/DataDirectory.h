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
// they are. False when `path` is not a directory afterwards.
bool makePrivateDirectories(const std::string& path);

// Why no one but the current user could be trusted with what lies in the
// directory `path`: "it belongs to another user", or "other users can write
// to it" (its group or everyone may). nullopt when it is ours and written by
// us alone, and also when it is no directory at all, which its users find
// out on their own.
std::optional<std::string> whyNotPrivate(const std::string& path);

}  // namespace platform
