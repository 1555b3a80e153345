#include "Platform/SessionBus.h"

#include "Platform/BusHandles.h"
#include "Platform/MonotonicClock.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* busInterface = "org.freedesktop.DBus";

// A D-Bus address value: bytes outside the always-safe set are written as %XX.
std::string escapedAddressValue(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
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
  if (sd_bus_message_open_container(message, 'a', "{sv}") < 0) return false;
  for (const auto& [key, value] : entries) {
    if (sd_bus_message_open_container(message, 'e', "sv") < 0 ||
        sd_bus_message_append(message, "s", key.c_str()) < 0 ||
        sd_bus_message_open_container(message, 'v', "s") < 0 ||
        sd_bus_message_append(message, "s", value.c_str()) < 0 ||
        sd_bus_message_close_container(message) < 0 || sd_bus_message_close_container(message) < 0) {
      return false;
    }
  }
  return sd_bus_message_close_container(message) >= 0;
}

struct OwnerReply {
  bool arrived = false;
  std::optional<bool> owned;
};

int takeOwnerReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* result = static_cast<OwnerReply*>(userdata);
  result->arrived = true;
  int owned = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "b", &owned) >= 0) {
    result->owned = owned != 0;
  }
  return 0;
}

std::uint64_t microsecondsUntil(double deadline) {
  const double remaining = deadline - monotonicSeconds();
  return remaining <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(remaining * 1e6));
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return "unix:path=" + escapedAddressValue(std::string(runtime) + "/bus");
  }
  return std::nullopt;
}

std::optional<SessionBus> SessionBus::connect(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return std::nullopt;
  SessionBus bus(raw);
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_start(raw) < 0) {
    return std::nullopt;
  }
  return bus;
}

std::optional<SessionBus> SessionBus::connectToSession() {
  const auto address = sessionBusAddress();
  if (!address) return std::nullopt;
  return connect(*address);
}

bool SessionBus::driveUntil(const std::function<bool()>& done, double deadline) {
  sd_bus* bus = bus_.get();
  while (!done()) {
    if (monotonicSeconds() >= deadline) return false;
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed > 0 || done()) continue;  // more may be ready at once
    const std::uint64_t wait = microsecondsUntil(deadline);
    if (wait == 0) return false;
    const int waited = sd_bus_wait(bus, wait);
    if (waited < 0 && waited != -EINTR) return false;
  }
  return true;
}

bool SessionBus::flush(double timeout) {
  const double deadline = monotonicSeconds() + timeout;
  return driveUntil(
      [this] {
        std::uint64_t queued = 0;
        return sd_bus_get_n_queued_write(bus_.get(), &queued) >= 0 && queued == 0;
      },
      deadline);
}

bool SessionBus::emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                            const StringEntries& entries, double timeout) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_signal(bus_.get(), &raw, path.c_str(), interface.c_str(), member.c_str()) < 0) {
    return false;
  }
  const BusMessage message(raw);
  if (!appendStringEntries(raw, entries) || sd_bus_send(bus_.get(), raw, nullptr) < 0) return false;
  return flush(timeout);
}

std::optional<bool> SessionBus::nameHasOwner(const std::string& name, double timeout) {
  const double deadline = monotonicSeconds() + timeout;
  OwnerReply reply;
  sd_bus_slot* raw = nullptr;
  if (sd_bus_call_method_async(bus_.get(), &raw, busService, busPath, busInterface, "NameHasOwner",
                               takeOwnerReply, &reply, "s", name.c_str()) < 0) {
    return std::nullopt;
  }
  const BusSlot pending(raw);  // released before `reply` goes: no late callback can reach it
  driveUntil([&reply] { return reply.arrived; }, deadline);
  return reply.owned;
}

bool SessionBus::requestServiceStart(const std::string& name, double timeout) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &raw, busService, busPath, busInterface,
                                     "StartServiceByName") < 0) {
    return false;
  }
  const BusMessage message(raw);
  // Keeping the cookie leaves the call a normal one that expects its reply;
  // nothing waits for it, and sd-bus drops it when it comes.
  std::uint64_t cookie = 0;
  if (sd_bus_message_append(raw, "su", name.c_str(), 0u) < 0 || sd_bus_send(bus_.get(), raw, &cookie) < 0) {
    return false;
  }
  return flush(timeout);
}

}  // namespace platform
