#pragma once
// A client connection to the user's D-Bus session bus (sd-bus, loaded when
// the first connection is made) whose every
// operation waits no longer than its caller allows.
//
// sd-bus's own blocking calls wait 25 s for a reply and up to 90 s for
// authentication; a bus that accepts a connection and then stays silent
// would hold the caller that long. Here nothing blocks: connect() only starts
// the connection (authentication and the bus's Hello go on during later
// operations), and each operation drives the connection itself until it is
// done or its deadline has passed. A message that has not left by
// then stays queued and leaves during later operations on the same
// connection.
//
// For more than these operations (owning a name, matching signals, an event
// loop), get() gives the sd_bus handle; it stays owned by this object.

#include "Platform/Deadline.h"

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// $DBUS_SESSION_BUS_ADDRESS when set and not empty; else the socket "bus" in
// $XDG_RUNTIME_DIR when that is an absolute path; else nullopt.
std::optional<std::string> sessionBusAddress();

// One entry of an a{sv} argument whose values are all strings.
using StringEntries = std::vector<std::pair<std::string, std::string>>;

// Processes `bus` and waits on it until `done()` holds; false once `deadline`
// has passed first or the connection failed. It processes
// once even when the deadline has passed already, and a stream of messages
// does not hold it past the deadline. For any sd-bus connection, also one
// its caller made with the linked libsystemd.
bool driveBus(sd_bus* bus, const std::function<bool()>& done, Deadline deadline);

class SessionBus {
 public:
  // Starts a client connection; nullopt when it cannot even start (no
  // address, no socket there, an address sd-bus does not understand).
  static std::optional<SessionBus> connect(const std::string& address);
  static std::optional<SessionBus> connectToSession();

  // Broadcasts a signal (no destination) with one argument of type a{sv},
  // each value a string. True when it was handed to the bus in time.
  bool emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                  const StringEntries& entries, Deadline deadline);

  // org.freedesktop.DBus.NameHasOwner; nullopt when no answer came in time or the bus failed.
  std::optional<bool> nameHasOwner(const std::string& name, Deadline deadline);

  // Asks the bus to start the service that owns `name` when activated
  // (org.freedesktop.DBus.StartServiceByName) without waiting for the reply,
  // which only comes once the service owns its name. True when the request
  // was handed to the bus in time.
  bool requestServiceStart(const std::string& name, Deadline deadline);

  // Drives the connection until every queued message has left. True when none is left.
  bool flush(Deadline deadline);

  // driveBus() on this connection.
  bool driveUntil(const std::function<bool()>& done, Deadline deadline);

  sd_bus* get() const { return bus_.get(); }

 private:
  struct Closer {
    void operator()(sd_bus* bus) const;
  };
  explicit SessionBus(sd_bus* bus) : bus_(bus) {}

  std::unique_ptr<sd_bus, Closer> bus_;
};

}  // namespace platform
