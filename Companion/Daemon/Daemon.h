#pragma once
// The companion daemon: one instance per user, one poll loop over the
// exchange directory, the session bus, the display and its signals.

#include "Companion/Daemon/DesktopSession.h"
#include "Companion/Daemon/Sessions.h"

namespace companion {

struct DaemonOptions {
  bool foreground = false;  // log to standard error instead of the log file
};

// How the daemon reaches desktops: its own session's, and those tools name.
struct DesktopOpeners {
  DesktopSession::Opener own;
  std::string ownName;  // see Sessions
  SessionResolver named;
};

// Runs until SIGTERM or SIGINT; returns the process's exit status (0 also
// when another instance already runs).
int runDaemon(const DaemonOptions& options, DesktopOpeners openers);

}  // namespace companion
