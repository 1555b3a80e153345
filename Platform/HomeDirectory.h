#pragma once
// Home directories and the expansion of a leading "~" in a path.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $HOME when it is set and not empty, else the current user's entry in the
// password database.
std::optional<std::string> homeDirectory();

// The named user's home from the password database.
std::optional<std::string> homeDirectoryOf(std::string_view userName);

// "~" or "~/rest" becomes the current user's home (+ "/rest"), "~name" or
// "~name/rest" that user's home. A path that does not begin with "~", or
// whose home is unknown, comes back unchanged.
std::string expandTilde(std::string_view path);

}  // namespace platform
