/*
 * Subscribes to the announcement signal and requests the bus name without waiting for either. The
 * caller polls fileDescriptor() for events() until nextDeadline(), then calls process(), which
 * runs the sd-bus callbacks. onNameReply leaves its result in state_ for process() to report or
 * act on, while onSignal passes announcements straight to the handler. Both callbacks hold a raw
 * pointer to the listener, so it must not move while connected.
 */
#include "Companion/Daemon/BusListener.h"

#include "Contract/Contract.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace companion {
namespace {

std::string failure(std::string_view step, int result) { return std::string(step) + ": " + std::strerror(-result); }

// Replies to RequestName (without queueing).
constexpr std::uint32_t primaryOwner = 1, alreadyOwner = 4;

}  // namespace

// Walks the dictionary entry by entry and keeps the first matching string; a second one is
// skipped. Malformed data ends the walk, but an id found before it is still returned. Reading
// moves the message's cursor, so a second call would not start from the beginning.
std::optional<std::string> announcedId(sd_bus_message* message) {
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  std::optional<std::string> id;
  while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0 || sd_bus_message_peek_type(message, nullptr, &contents) < 0) break;
    const char* value = nullptr;
    // The variant's type is checked before it is read, so an id sent as a number is skipped like
    // an unknown key.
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

// Drops any earlier connection first, so it can be called again to reconnect. Success means only
// that the requests are under way; whether the name was obtained shows later in process().
platform::Result<> BusListener::connect() {
  close();
  const auto address = platform::sessionBusAddress();
  if (!address) {
    return platform::failure("no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)");
  }
  address_ = *address;
  bus_ = platform::SessionBus::connect(*address);
  if (!bus_) return platform::failure("cannot connect to the session bus at " + *address);
  sd_bus* bus = bus_->get();
  // 5 s becomes 5000000 µs, the timeout sd-bus gives to calls that set none of their own.
  sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(std::chrono::microseconds(setupTimeout).count()));
  state_ = NameState::asked;
  reportedListening_ = false;
  setupDeadline_ = platform::Deadline::after(setupTimeout);

  // Subscribed before the name is asked for: whoever sees the name owned is heard.
  sd_bus_slot* slot = nullptr;
  const std::string path(contract::signalPath), interface(contract::signalInterface), member(contract::signalMember);
  int result = sd_bus_match_signal_async(bus, &slot, nullptr, path.c_str(), interface.c_str(), member.c_str(),
                                         &BusListener::onSignal, nullptr, this);
  if (result < 0) {
    close();
    return platform::failure(failure("cannot subscribe to the request announcements", result));
  }
  match_.reset(slot);
  const std::string name(contract::appBundleID);
  result = sd_bus_request_name_async(bus, &slot, name.c_str(), 0, &BusListener::onNameReply, this);
  if (result < 0) {
    close();
    return platform::failure(failure("cannot ask for the bus name " + name, result));
  }
  nameRequest_.reset(slot);
  return {};
}

int BusListener::onNameReply(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* listener = static_cast<BusListener*>(self);
  const std::string name(contract::appBundleID);
  std::uint32_t answer = 0;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    listener->state_ = NameState::refused;
    listener->refusal_ = "cannot take the bus name " + name + ": " + (error->message ? error->message : error->name);
  } else if (sd_bus_message_read(reply, "u", &answer) < 0) {
    listener->state_ = NameState::refused;
    listener->refusal_ = "cannot take the bus name " + name + ": the bus's reply cannot be read";
  } else {
    // Answers 1 and 4 mean the name is ours; any other number, such as 3, counts as taken.
    listener->state_ = answer == primaryOwner || answer == alreadyOwner ? NameState::owned : NameState::taken;
  }
  return 0;
}

// The slots go before the connection they belong to. state_ keeps its last value, which is why
// listening() tests bus_ as well.
void BusListener::close() {
  match_.reset();
  nameRequest_.reset();
  bus_.reset();
}

BusListener::Progress BusListener::closeWith(Event event, std::string why) {
  close();
  return {event, std::move(why)};
}

int BusListener::onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
  static_cast<BusListener*>(self)->onAnnouncement_(announcedId(message));
  return 0;
}

int BusListener::fileDescriptor() const { return bus_ ? sd_bus_get_fd(bus_->get()) : -1; }

short BusListener::events() const {
  const int events = bus_ ? sd_bus_get_events(bus_->get()) : 0;
  // A negative error code narrowed to short would ask poll for stray events. With 0, poll still
  // reports hang-ups and errors.
  return static_cast<short>(events < 0 ? 0 : events);
}

std::optional<platform::Deadline> BusListener::nextDeadline() const {
  if (!bus_) return std::nullopt;
  std::optional<platform::Deadline> next;
  if (state_ == NameState::asked) next = setupDeadline_;
  std::uint64_t due = 0;  // CLOCK_MONOTONIC microseconds, the steady clock's
  // UINT64_MAX is how sd-bus says it has no timeout. Otherwise the earlier time wins: setup due in
  // 4 s and sd-bus in 1 s gives 1 s.
  if (sd_bus_get_timeout(bus_->get(), &due) >= 0 && due != UINT64_MAX) {
    const auto busDue = platform::Deadline::at(platform::SteadyClock::time_point(
        std::chrono::duration_cast<platform::SteadyClock::duration>(std::chrono::microseconds(due))));
    next = next ? next->earliest(busDue) : busDue;
  }
  return next;
}

BusListener::Progress BusListener::process() {
  while (bus_) {
    const int result = sd_bus_process(bus_->get(), nullptr);
    if (result < 0) return closeWith(Event::failed, failure("session bus connection lost", result));
    if (sd_bus_is_open(bus_->get()) <= 0) return closeWith(Event::failed, "session bus connection closed");
    // Checked after each step, so a name that is taken closes the listener before further messages
    // are handled.
    if (state_ == NameState::taken) {
      return closeWith(Event::nameTaken,
                       std::string(contract::appBundleID) + " is owned by another process on the session bus");
    }
    if (state_ == NameState::refused) return closeWith(Event::failed, refusal_);
    if (result == 0) break;
  }
  if (!bus_) return {};
  // Tested once the pending messages are drained, so a name reply that was already waiting counts
  // even if the deadline has just passed.
  if (state_ == NameState::asked && setupDeadline_.passed()) {
    return closeWith(Event::failed, "the session bus at " + address_ + " did not answer within " +
                                        std::to_string(setupTimeout.count()) + " s");
  }
  if (state_ == NameState::owned && !reportedListening_) {
    reportedListening_ = true;
    return {Event::listening, {}};
  }
  return {};
}

}  // namespace companion
