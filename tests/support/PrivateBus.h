#pragma once
// A dbus-daemon of the test's own, with the one configuration of every
// test's private bus (private-bus.conf: a session-like bus on a socket of
// the test's own, a directory of activatable services, clients of any user
// welcome), stopped by its process id.

#include "tests/support/Process.h"
#include "tests/support/ScratchDirectory.h"

#include <string>

struct PrivateBusOptions {
  std::string socket = {};                   // where it listens; empty: in a temporary directory of its own
  testsupport::ProcessOptions process = {};  // how the daemon runs (its user, environment, group)
};

class PrivateBus {
 public:
  explicit PrivateBus(const PrivateBusOptions& options = {});
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Once it listens.
  bool ready() const { return ready_; }
  void stop() { daemon_.stop(); }
  std::string socket() const { return socket_; }
  std::string address() const { return "unix:path=" + socket_; }
  std::string services() const { return directory_ / "services"; }
  // A file of the test's beside the bus's configuration.
  std::string path(const std::string& name) const { return directory_ / name; }

 private:
  TemporaryDirectory directory_;
  std::string socket_;
  testsupport::Process daemon_;
  bool ready_ = false;
};
