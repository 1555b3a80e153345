/*
 * Starts a bus connection without waiting for it, then lets the operations push it forward within
 * their deadlines. An operation queues a message through the function table and hands a condition
 * to driveBus(), which alternates processing and waiting until the condition holds, the deadline
 * passes or the connection fails. connect() has to come first: it is the one place that checks the
 * table for null, and the rest of the code here dereferences sdBus() on the strength of that.
 */
#include "Platform/SessionBus.h"

#include "Platform/SdBus.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* busInterface = "org.freedesktop.DBus";

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sdBus()->messageUnref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sdBus()->slotUnref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A D-Bus address value: bytes outside the always-safe set are written as %XX.
std::string escapedAddressValue(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : value) {
    // The unsigned copy keeps the table index in 0..15 for bytes above 0x7F: 0xC3 gives "%c3",
    // while a signed char would index below the table.
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                      c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (safe) {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(hex[byte >> 4]);
      escaped.push_back(hex[byte & 0xF]);
    }
  }
  return escaped;
}

bool appendStringEntries(sd_bus_message* message, const StringEntries& entries) {
  if (sdBus()->messageOpenContainer(message, 'a', "{sv}") < 0) return false;
  for (const auto& [key, value] : entries) {
    // One entry nests a variant inside a dict entry, so the first close ends the variant and the
    // second the entry. A failure leaves the message half built; the caller then drops it unsent.
    if (sdBus()->messageOpenContainer(message, 'e', "sv") < 0 ||
        sdBus()->messageAppend(message, "s", key.c_str()) < 0 || sdBus()->messageOpenContainer(message, 'v', "s") < 0 ||
        sdBus()->messageAppend(message, "s", value.c_str()) < 0 || sdBus()->messageCloseContainer(message) < 0 ||
        sdBus()->messageCloseContainer(message) < 0) {
      return false;
    }
  }
  return sdBus()->messageCloseContainer(message) >= 0;
}

// Kept apart so that an error reply ends the wait too: `arrived` becomes true while `owned` stays
// empty.
struct OwnerReply {
  bool arrived = false;
  std::optional<bool> owned;
};

int takeOwnerReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* result = static_cast<OwnerReply*>(userdata);
  result->arrived = true;
  // sd-bus stores a "b" argument as an int, so a bool here would be overrun.
  int owned = 0;
  if (!sdBus()->messageIsMethodError(reply, nullptr) && sdBus()->messageRead(reply, "b", &owned) >= 0) {
    result->owned = owned != 0;
  }
  return 0;
}

std::uint64_t microsecondsUntil(Deadline deadline) {
  // Rounded up so that 0.4 µs left gives 1 and not 0, which driveBus() takes for a deadline that
  // has passed.
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::microseconds>(deadline.remaining()).count());
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    // "/bus" joins before the escaping and the prefix after it, as the "=" of "unix:path=" would
    // otherwise become "%3d".
    return "unix:path=" + escapedAddressValue(std::string(runtime) + "/bus");
  }
  return std::nullopt;
}

// Closes without flushing: messages still queued at this point are lost, so a caller that needs
// them sent calls flush() first.
void SessionBus::Closer::operator()(sd_bus* bus) const { sdBus()->closeUnref(bus); }

std::optional<SessionBus> SessionBus::connect(const std::string& address) {
  if (sdBus() == nullptr) return std::nullopt;
  sd_bus* raw = nullptr;
  if (sdBus()->busNew(&raw) < 0) return std::nullopt;
  // Owned from here on, so the early return below closes the half-configured bus.
  SessionBus bus(raw);
  if (sdBus()->setAddress(raw, address.c_str()) < 0 || sdBus()->setBusClient(raw, 1) < 0 || sdBus()->start(raw) < 0) {
    return std::nullopt;
  }
  return bus;
}

std::optional<SessionBus> SessionBus::connectToSession() {
  const auto address = sessionBusAddress();
  if (!address) return std::nullopt;
  return connect(*address);
}

bool driveBus(sd_bus* bus, const std::function<bool()>& done, Deadline deadline) {
  while (!done()) {
    // Processing comes before the look at the deadline, which gives an expired deadline its one
    // round.
    const int processed = sdBus()->process(bus, nullptr);
    if (processed < 0) return false;
    // Asked again because the processing may just have run the callback that fulfils the
    // condition; that counts as success even if the deadline passed meanwhile.
    if (done()) break;
    const std::uint64_t wait = microsecondsUntil(deadline);
    if (wait == 0) return false;
    if (processed > 0) continue;  // more may be ready at once
    const int waited = sdBus()->wait(bus, wait);
    // A signal that interrupts the wait is no failure: the next round computes the remaining time
    // afresh. A wait that times out also goes round once more and ends at the zero check.
    if (waited < 0 && waited != -EINTR) return false;
  }
  return true;
}

bool SessionBus::driveUntil(const std::function<bool()>& done, Deadline deadline) {
  return driveBus(bus_.get(), done, deadline);
}

bool SessionBus::flush(Deadline deadline) {
  return driveUntil(
      [this] {
        std::uint64_t queued = 0;
        return sdBus()->getNQueuedWrite(bus_.get(), &queued) >= 0 && queued == 0;
      },
      deadline);
}

bool SessionBus::emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                            const StringEntries& entries, Deadline deadline) {
  sd_bus_message* raw = nullptr;
  if (sdBus()->messageNewSignal(bus_.get(), &raw, path.c_str(), interface.c_str(), member.c_str()) < 0) {
    return false;
  }
  const Message message(raw);
  // send() takes its own reference to the message, so `message` may release its one while the bus
  // still has it queued.
  if (!appendStringEntries(raw, entries) || sdBus()->send(bus_.get(), raw, nullptr) < 0) return false;
  return flush(deadline);
}

std::optional<bool> SessionBus::nameHasOwner(const std::string& name, Deadline deadline) {
  OwnerReply reply;
  sd_bus_slot* raw = nullptr;
  if (sdBus()->callMethodAsync(bus_.get(), &raw, busService, busPath, busInterface, "NameHasOwner", takeOwnerReply,
                               &reply, "s", name.c_str()) < 0) {
    return std::nullopt;
  }
  const Slot pending(raw);  // released before `reply` goes: no late callback can reach it
  // The result is not needed: after a timeout or a failed connection without a reply, `owned` is
  // still empty.
  driveUntil([&reply] { return reply.arrived; }, deadline);
  return reply.owned;
}

bool SessionBus::requestServiceStart(const std::string& name, Deadline deadline) {
  sd_bus_message* raw = nullptr;
  if (sdBus()->messageNewMethodCall(bus_.get(), &raw, busService, busPath, busInterface, "StartServiceByName") < 0) {
    return false;
  }
  const Message message(raw);
  // Keeping the cookie leaves the call a normal one that expects its reply;
  // nothing waits for it, and sd-bus drops it when it comes.
  std::uint64_t cookie = 0;
  // The 0 must be unsigned: "u" reads a 32-bit unsigned value from the variable arguments, with no
  // conversion.
  if (sdBus()->messageAppend(raw, "su", name.c_str(), 0u) < 0 || sdBus()->send(bus_.get(), raw, &cookie) < 0) {
    return false;
  }
  return flush(deadline);
}

}  // namespace platform
