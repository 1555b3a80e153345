#pragma once
// Method calls on the session bus that wait no longer than their caller allows.

#include "Platform/BusHandles.h"
#include "Platform/SessionBus.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace companion::gnome {

using platform::BusMessage;
using platform::BusSlot;

// A method call's reply, or why none came.
struct BusReply {
  BusMessage message;        // the method return; null otherwise
  std::string errorName;     // the D-Bus error that came instead, if one did
  std::string errorMessage;  // its message, or what went wrong before any answer

  bool ok() const { return message != nullptr; }
  // "MESSAGE" for an error or a failure, for the user to read.
  const std::string& why() const { return errorMessage; }
};

// A method call to fill with arguments; null when sd-bus refuses to make one.
BusMessage newMethodCall(platform::SessionBus& bus, const char* destination, const char* path, const char* interface,
                         const char* member);

// Sends `call` and drives the connection until its reply has come or
// `deadline` (monotonicSeconds) has passed.
BusReply callUntil(platform::SessionBus& bus, sd_bus_message* call, double deadline);

}  // namespace companion::gnome
