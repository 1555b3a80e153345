#pragma once
// The daemon's side of the session bus: it owns the companion's bus name
// (which is how the tool and bus activation find it) and hears the tool's
// request announcements.
//
// Nothing here blocks: connecting, authenticating, the bus's Hello and taking
// the name all go on in the daemon's poll loop, and a bus that has not let the
// daemon listen within a few seconds is dropped. A bus that accepts the
// connection and then stays silent therefore never holds up the exchange
// directory, which is served all along.

#include "Platform/Deadline.h"
#include "Platform/Result.h"
#include "Platform/SessionBus.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace companion {

class BusListener {
 public:
  // How long connecting may take, up to owning the name and hearing announcements.
  static constexpr std::chrono::seconds setupTimeout{5};

  enum class Event { none, listening, nameTaken, failed };
  // The announced "id", as sent (not yet checked), or nullopt when the announcement carries none.
  using OnAnnouncement = std::function<void(const std::optional<std::string>& id)>;

  explicit BusListener(OnAnnouncement onAnnouncement) : onAnnouncement_(std::move(onAnnouncement)) {}

  // What process() saw, and why the listener closed when it did.
  struct Progress {
    Event event = Event::none;
    std::string detail;
  };

  // Starts connecting to the user's session bus. Fails when that fails at
  // once (no address, no socket); the listener is then closed.
  platform::Result<> connect();

  bool open() const { return bus_.has_value(); }  // connecting or listening
  bool listening() const { return bus_.has_value() && state_ == NameState::owned; }
  int fileDescriptor() const;
  short events() const;
  // When process() must run again at the latest, nullopt for no limit.
  std::optional<platform::Deadline> nextDeadline() const;
  // Handles everything that is pending. Reports when the listener starts
  // listening, and when it closes: the name belongs to another process, or the
  // connection failed, broke or took too long (the detail says which).
  Progress process();
  // Leaves the bus, which frees the name at once.
  void close();

 private:
  enum class NameState { asked, owned, taken, refused };
  static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onNameReply(sd_bus_message* reply, void* self, sd_bus_error* error);
  Progress closeWith(Event event, std::string why);

  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };
  OnAnnouncement onAnnouncement_;
  // Released before the bus.
  std::unique_ptr<sd_bus_slot, SlotUnref> match_;
  std::unique_ptr<sd_bus_slot, SlotUnref> nameRequest_;
  std::optional<platform::SessionBus> bus_;
  std::string address_;
  NameState state_ = NameState::asked;
  bool reportedListening_ = false;
  std::string refusal_;
  platform::Deadline setupDeadline_ = platform::Deadline::at({});
};

// The "id" entry of an announcement's a{sv} argument when it holds a string.
std::optional<std::string> announcedId(sd_bus_message* message);

}  // namespace companion
