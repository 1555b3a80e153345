/*
 * Turns an asynchronous sd-bus call into one that waits no longer than the caller's deadline.
 * callUntil sends the message with takeReply as its callback, then drives the connection until
 * that callback has filled a Pending on callUntil's stack. A failed send, a timeout or an error
 * reply gives a BusReply without a message, so callers test ok() first.
 */
#include "Companion/Bus/BusCall.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace companion {
namespace {

// The time left until `deadline` as sd-bus microseconds, at least 1.
std::uint64_t microsecondsUntil(platform::Deadline deadline) {
  // Rounding up turns 0.3 µs left into 1, because sd-bus reads a timeout of 0 as its default, not
  // as no wait.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline.remaining()).count();
  return left <= 0 ? 1 : static_cast<std::uint64_t>(left);
}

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
    // The callback only borrows the message, so the reply takes its own reference to outlive it.
    pending->reply.message.reset(sd_bus_message_ref(message));
  }
  return 0;
}

}  // namespace

BusMessage newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                         const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) return nullptr;
  return BusMessage(raw);
}

BusReply callUntil(sd_bus* bus, sd_bus_message* call, platform::Deadline deadline) {
  Pending pending;
  sd_bus_slot* raw = nullptr;
  const int sent =
      call == nullptr ? -EINVAL : sd_bus_call_async(bus, &raw, call, takeReply, &pending, microsecondsUntil(deadline));
  if (sent < 0)
    return {nullptr, sendFailedError, std::string("cannot send on the session bus: ") + std::strerror(-sent)};
  const BusSlot slot(raw);  // released before `pending` goes: no late reply can reach it
  // The flag is looked at again because a reply may be in hand even when driveBus returns false.
  if (!driveBus(
          bus, [&pending] { return pending.arrived; }, deadline) &&
      !pending.arrived) {
    return {nullptr, timedOutError, "no answer in time"};
  }
  return std::move(pending.reply);
}

}  // namespace companion
