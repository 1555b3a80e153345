#pragma once
// Method calls to KWin whose every wait ends at the caller's deadline
// (sd-bus's own blocking calls wait 25 s).

#include "Platform/BusHandles.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace companion::kde {

using Message = platform::BusMessage;
using Slot = platform::BusSlot;

// Processes the connection until `done()` holds; false when the deadline (a
// monotonic time in seconds) passes first or the connection breaks.
bool driveBus(sd_bus* bus, const std::function<bool()>& done, double deadline);

struct CallOutcome {
  Message reply;          // the method return; empty on any error
  std::string errorName;  // the D-Bus error's name, or ours for a timeout or a broken connection
  std::string errorMessage;

  bool ok() const { return reply != nullptr; }
};

inline constexpr const char* timedOutError = "io.shotlux.Shotlux.Error.TimedOut";

// A new method call to `destination`; empty when sd-bus cannot make one.
Message newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* member);

// Sends `call` and waits for its reply until `deadline`.
CallOutcome callBefore(sd_bus* bus, sd_bus_message* call, double deadline);

// Seconds from now until `deadline` as sd-bus microseconds, at least 1.
std::uint64_t microsecondsUntil(double deadline);

}  // namespace companion::kde
