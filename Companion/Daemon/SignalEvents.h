#pragma once
// The signals that end or steer the daemon, read as events in its poll loop.

#include "Platform/FileDescriptor.h"
#include "Platform/Result.h"

#include <string>
#include <vector>

namespace companion {

class SignalEvents {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP for normal delivery and opens a
  // signalfd for them; SIGPIPE is ignored so that a closed peer shows up as an
  // error, and SIGUSR1 and SIGUSR2 so that they cannot end the daemon.
  platform::Result<> start();
  int fileDescriptor() const { return signals_.get(); }
  // The signal numbers that arrived, without blocking.
  std::vector<int> read();
  // Whether SIGTERM or SIGINT waits to be read: long work looks between its
  // steps, so that the daemon stops at once however much is queued.
  bool stopPending() const;

 private:
  platform::FileDescriptor signals_;
};

}  // namespace companion
