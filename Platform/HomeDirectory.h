#pragma once
// Other users' home directories and the expansion of a leading "~" in a path.
// The current user's home is `homeDirectory` (DataDirectory.h).

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The named user's home from the password database.
std::optional<std::string> homeDirectoryOf(std::string_view userName);

// "~" or "~/rest" becomes the current user's home (+ "/rest"), "~name" or
// "~name/rest" that user's home. A path that does not begin with "~", or
// whose home is unknown, comes back unchanged.
std::string expandTilde(std::string_view path);

}  // namespace platform
