#pragma once
// A directory that nobody but the current user can change: where the tool and
// the companion exchange requests that name files to write. One rule for
// both, so that neither serves a directory the other refuses.

#include "Platform/Result.h"

#include <string>
#include <string_view>

namespace platform {

// Whether what lies in `path` (a directory below `base`) can only have been
// put there by the current user: `path` and each level between `base` and it
// must be a directory of its own (not a symbolic link, which whoever could
// change it could point elsewhere), belong to the user, and be writable by
// no group and no other user. `base` is the user's own choice and is taken as
// it is. Levels that do not exist yet, and files in the way, are not refused
// here: making the directory finds those. `what` names the directory in the
// message, e.g. "cannot use the exchange directory /d/Shotlux/cli: its parent
// /d/Shotlux belongs to another user".
Result<void> checkTrustedDirectory(const std::string& base, const std::string& path, std::string_view what);

// Makes `path` below `base` where it is missing (each new level with mode
// 0700, never inside a level that is refused), then checks it as above.
// Failure: the refusal, or "cannot create <what> <path>: <the system's reason>".
Result<void> makeTrustedDirectory(const std::string& base, const std::string& path, std::string_view what);

}  // namespace platform
