/*
 * Makes D-Bus method calls with a deadline on top of sd-bus's asynchronous call. The callback
 * stores the answer in a record on the caller's stack while the bus is driven, and errors from the
 * peer and local failures come back in the same reply type.
 */
#include "Companion/Wayland/Gnome/BusCall.h"

#include "Platform/MonotonicClock.h"

#include <cmath>
#include <cstdint>

namespace companion::gnome {
namespace {

struct Pending {
  bool arrived = false;
  BusReply reply;
};

int takeReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->arrived = true;
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    pending->reply.errorName = error != nullptr && error->name != nullptr ? error->name : "";
    pending->reply.errorMessage = error != nullptr && error->message != nullptr ? error->message : "an error";
  } else {
    // sd-bus only lends the message to the callback, so a reference is taken to keep it.
    pending->reply.message.reset(sd_bus_message_ref(message));
  }
  return 0;
}

}  // namespace

BusMessage newMethodCall(platform::SessionBus& bus, const char* destination, const char* path, const char* interface,
                         const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, destination, path, interface, member) < 0) return nullptr;
  return BusMessage(raw);
}

BusReply callUntil(platform::SessionBus& bus, sd_bus_message* call, double deadline) {
  Pending pending;
  const double remaining = deadline - platform::monotonicSeconds();
  // Past this check the rounded-up timeout is at least 1 microsecond; 0 would mean sd-bus's
  // default timeout instead.
  if (remaining <= 0) {
    pending.reply.errorMessage = "no time was left to ask";
    return std::move(pending.reply);
  }
  // The bus's own timeout as well, so that sd-bus forgets the call once we stop waiting.
  const auto timeout = static_cast<std::uint64_t>(std::ceil(remaining * 1e6));
  sd_bus_slot* raw = nullptr;
  // A null call, as newMethodCall gives on failure, is caught here, so callers can pass its result
  // on unchecked.
  if (call == nullptr || sd_bus_call_async(bus.get(), &raw, call, takeReply, &pending, timeout) < 0) {
    pending.reply.errorMessage = "could not send the call";
    return std::move(pending.reply);
  }
  const BusSlot slot(raw);  // released before `pending` goes: no late callback can reach it
  // The second test keeps a reply that did arrive even though driving the bus reported failure.
  if (!bus.driveUntil([&pending] { return pending.arrived; }, deadline) && !pending.arrived) {
    pending.reply.errorMessage = "no answer in time";
  }
  return std::move(pending.reply);
}

}  // namespace companion::gnome
