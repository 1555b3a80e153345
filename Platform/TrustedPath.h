#pragma once
// Whether what a path names may be trusted as the current user's own: the
// checks made before talking to a peer found through a path that someone
// else could have planted (a socket under /tmp, a name from the environment
// or a request).

#include "Platform/Result.h"

#include <string>
#include <string_view>

namespace platform {

// `name` as one path component: refused when it is empty, "." or "..", or
// holds a "/" or a NUL byte, so that joining it to a directory cannot lead
// anywhere else. `what` names it in the message ("HYPRLAND_INSTANCE_SIGNATURE").
Result<void> checkPathComponent(std::string_view name, std::string_view what);

// The socket, file or directory at `path` (its symbolic links resolved) is
// the current user's, a directory among them is writable by no one else, and
// every directory above it belongs to the user or to root and is writable by
// no one else, unless it is root's and sticky like /tmp (there no one can
// move another's entries). Otherwise someone else could put their own in its
// place. The failure says which directory fails and why.
Result<void> checkOwnedByUser(const std::string& path);

// The process at the other end of the connected Unix socket `socket` runs as
// the current user (or as root): closes the gap between checkOwnedByUser and
// connect, in which the name could have been replaced.
Result<void> checkPeerIsUser(int socket);

}  // namespace platform
