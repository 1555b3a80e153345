#pragma once
// Path text operations: making a path absolute with its symbolic links
// resolved, and taking it apart by components.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The absolute form of `path` (a relative one counts from the working
// directory) with every symbolic link in it resolved, "." and ".." and empty
// components gone and no trailing slash. Like realpath(3), except that a path
// need not exist: from the first component that does not exist (or cannot be
// looked at) on, the rest is kept as written, only normalised. nullopt when
// the working directory is unknown, `path` is empty, or links loop.
std::optional<std::string> resolveSymbolicLinks(std::string_view path);

// The path without its last component: "/a/b" gives "/a", "/a" and "/" give "/".
// For normalised absolute paths, as resolveSymbolicLinks gives them.
std::string deletingLastPathComponent(std::string_view path);

// The text after the last "." of the last component ("Shotlux.app" gives "app");
// empty when that component has no ".".
std::string_view pathExtension(std::string_view path);

}  // namespace platform
