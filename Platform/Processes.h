#pragma once
// Starting a process that outlives us, and what this process was started as.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Starts the program at `path` (argv = { path }) detached from us: in a new
// session, with standard input, output and error on /dev/null and no other
// descriptor, "/" as its working directory, every signal at its default
// disposition and none blocked, and our environment. Returns once the program runs (or failed to start), without
// waiting for it; false when it could not be started. The child is not
// reaped: the caller is short-lived, and init adopts the child when it exits.
bool spawnDetached(const std::string& path);

// The program name exactly as our invoker passed it (the first field of
// /proc/self/cmdline): a full or relative path or a bare name. nullopt when
// it cannot be read.
std::optional<std::string> rawProgramName();

}  // namespace platform
