#include "Companion/Daemon/BusListener.h"

#include "Platform/MonotonicClock.h"
#include "Contract/Contract.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace companion {
namespace {

// A bus that accepts the connection and then never answers must not hold the
// daemon for sd-bus's default 25 s: it then runs on with the directory alone.
constexpr uint64_t busCallTimeoutMicroseconds = 3'000'000;

std::string failure(std::string_view step, int result) { return std::string(step) + ": " + std::strerror(-result); }

}  // namespace

std::optional<std::string> announcedId(sd_bus_message* message) {
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  std::optional<std::string> id;
  while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0 || sd_bus_message_peek_type(message, nullptr, &contents) < 0) break;
    const char* value = nullptr;
    if (!id && key == contract::signalIdKey && std::string_view(contents) == "s" &&
        sd_bus_message_read(message, "v", "s", &value) >= 0) {
      id = value;
    } else if (sd_bus_message_skip(message, "v") < 0) {
      break;
    }
    if (sd_bus_message_exit_container(message) < 0) break;
  }
  return id;
}

BusListener::Start BusListener::start(OnAnnouncement onAnnouncement, std::string& detail) {
  onAnnouncement_ = std::move(onAnnouncement);
  const auto address = platform::sessionBusAddress();
  if (!address) {
    detail = "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
    return Start::noBus;
  }
  bus_ = platform::SessionBus::connect(*address);
  if (!bus_) {
    detail = "cannot connect to the session bus at " + *address;
    return Start::noBus;
  }
  sd_bus* bus = bus_->get();
  sd_bus_set_method_call_timeout(bus, busCallTimeoutMicroseconds);

  const std::string name(contract::appBundleID);
  const int owned = sd_bus_request_name(bus, name.c_str(), 0);
  if (owned == -EEXIST) {
    detail = name + " is owned by another process on the session bus";
    close();
    return Start::nameTaken;
  }
  if (owned < 0) {
    detail = failure("cannot take the bus name " + name, owned);
    close();
    return Start::noBus;
  }
  sd_bus_slot* slot = nullptr;
  const std::string path(contract::signalPath), interface(contract::signalInterface), member(contract::signalMember);
  const int matched = sd_bus_match_signal(bus, &slot, nullptr, path.c_str(), interface.c_str(), member.c_str(),
                                          &BusListener::onSignal, this);
  if (matched < 0) {
    detail = failure("cannot subscribe to the request announcements", matched);
    close();
    return Start::noBus;
  }
  match_.reset(slot);
  return Start::listening;
}

void BusListener::close() {
  match_.reset();
  bus_.reset();
}

int BusListener::onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
  static_cast<BusListener*>(self)->onAnnouncement_(announcedId(message));
  return 0;
}

int BusListener::fileDescriptor() const { return bus_ ? sd_bus_get_fd(bus_->get()) : -1; }

short BusListener::events() const {
  const int events = bus_ ? sd_bus_get_events(bus_->get()) : 0;
  return static_cast<short>(events < 0 ? 0 : events);
}

int BusListener::timeoutMilliseconds() const {
  uint64_t due = 0;
  if (!bus_ || sd_bus_get_timeout(bus_->get(), &due) < 0 || due == UINT64_MAX) return -1;
  const double waitMilliseconds = static_cast<double>(due) / 1000.0 - platform::monotonicSeconds() * 1000.0;
  return waitMilliseconds <= 0 ? 0 : static_cast<int>(std::ceil(std::min(waitMilliseconds, 60'000.0)));
}

bool BusListener::process(std::string& detail) {
  while (bus_) {
    const int result = sd_bus_process(bus_->get(), nullptr);
    if (result < 0 || sd_bus_is_open(bus_->get()) <= 0) {
      detail = result < 0 ? failure("session bus connection lost", result) : "session bus connection closed";
      close();
      return false;
    }
    if (result == 0) break;
  }
  return true;
}

}  // namespace companion
