/*
 * Carries asynchronous sd-bus calls through on the calling thread, with one absolute deadline over
 * all the waiting. callBefore queues a call with takeReply as its callback, then turns the
 * connection in driveBus until that callback has filled a Pending on the caller's stack. Other
 * messages that arrive meanwhile are dispatched as well, so their handlers can run inside the
 * call.
 */
#include "Companion/Wayland/Kde/BusCall.h"

#include "Platform/MonotonicClock.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace companion::kde {

std::uint64_t microsecondsUntil(double deadline) {
  const double remaining = deadline - platform::monotonicSeconds();
  // sd-bus takes a call timeout of 0 as its long default, hence the floor of 1. Rounding up keeps
  // a wait from ending early: 1.2 µs left gives 2.
  return remaining <= 0 ? 1 : static_cast<std::uint64_t>(std::ceil(remaining * 1e6));
}

bool driveBus(sd_bus* bus, const std::function<bool()>& done, double deadline) {
  while (!done()) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed > 0) continue;  // more may be ready at once
    // Asked before the clock, so a condition met just at the deadline still counts.
    if (done()) break;
    if (platform::monotonicSeconds() >= deadline) return false;
    const int waited = sd_bus_wait(bus, microsecondsUntil(deadline));
    // A signal only cuts the wait short; the next round works out the remaining time afresh.
    if (waited < 0 && waited != -EINTR) return false;
  }
  return true;
}

Message newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) return nullptr;
  return Message(raw);
}

namespace {

struct Pending {
  bool arrived = false;
  CallOutcome outcome;
};

int takeReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->arrived = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    pending->outcome.errorName = error->name != nullptr ? error->name : "";
    pending->outcome.errorMessage = error->message != nullptr ? error->message : "";
  } else {
    // sd-bus owns the message during the callback; the extra reference keeps it for the caller.
    pending->outcome.reply.reset(sd_bus_message_ref(reply));
  }
  return 0;
}

}  // namespace

CallOutcome callBefore(sd_bus* bus, sd_bus_message* call, double deadline) {
  Pending pending;
  sd_bus_slot* raw = nullptr;
  if (const int r = sd_bus_call_async(bus, &raw, call, takeReply, &pending, microsecondsUntil(deadline)); r < 0) {
    return {nullptr, "io.shotlux.Shotlux.Error.Send",
            std::string("cannot send on the session bus: ") + std::strerror(-r)};
  }
  const Slot slot(raw);  // released before `pending` goes: no late reply can reach it
  if (!driveBus(
          bus, [&pending] { return pending.arrived; }, deadline) &&
      !pending.arrived) {
    return {nullptr, timedOutError, "no answer in time"};
  }
  return std::move(pending.outcome);
}

}  // namespace companion::kde
