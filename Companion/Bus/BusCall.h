#pragma once
// Method calls on a bus connection whose every wait ends at the caller's
// deadline (sd-bus's own blocking calls wait 25 s): how the backends that
// talk to their compositor over D-Bus (KWin, GNOME Shell, Mutter) ask.

#include "Contract/Contract.h"
#include "Platform/BusHandles.h"
#include "Platform/Deadline.h"
#include "Platform/SessionBus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>

namespace companion {

using platform::BusMessage;
using platform::BusSlot;
using platform::Deadline;
using platform::driveBus;

// A method call's reply, or why none came.
struct BusReply {
  BusMessage message;        // the method return; empty on any error
  std::string errorName;     // the D-Bus error's name, or ours for a timeout or a failed send
  std::string errorMessage;  // its message, or what went wrong before any answer

  bool ok() const { return message != nullptr; }
  // For the user to read.
  const std::string& why() const { return errorMessage; }
};

inline constexpr const char* timedOutError = contract::joined<contract::appBundleID, ".Error.TimedOut">.data();
inline constexpr const char* sendFailedError = contract::joined<contract::appBundleID, ".Error.Send">.data();

// A new method call to `destination`; empty when sd-bus cannot make one.
BusMessage newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                         const char* member);

// Sends `call` and waits for its reply until `deadline`; the bus forgets the
// call at the deadline too.
BusReply callUntil(sd_bus* bus, sd_bus_message* call, platform::Deadline deadline);

}  // namespace companion
