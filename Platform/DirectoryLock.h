#pragma once
// Advisory locks (flock) on a directory: how a long-running process shows
// that it serves the directory, and how others can tell, whatever the
// process is called.

#include <string>

namespace platform {

// Whether some process holds a lock on `directory`. Probes without waiting:
// a shared lock taken and dropped at once, so that an exclusive holder shows
// as held. A directory that cannot be opened has no holder.
bool directoryLocked(const std::string& directory);

}  // namespace platform
