#pragma once
// The daemon's side of the session bus: it owns the companion's bus name
// (which is how the tool and bus activation find it) and hears the tool's
// request announcements.

#include "Platform/SessionBus.h"

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace companion {

class BusListener {
 public:
  enum class Start { listening, noBus, nameTaken };
  // The announced "id", as sent (not yet checked), or nullopt when the announcement carries none.
  using OnAnnouncement = std::function<void(const std::optional<std::string>& id)>;

  // Connects to the user's session bus, takes the name and subscribes to the
  // announcements. Any failure leaves the listener closed, with `detail` saying why.
  Start start(OnAnnouncement onAnnouncement, std::string& detail);

  bool listening() const { return bus_.has_value(); }
  int fileDescriptor() const;
  short events() const;
  // Milliseconds until sd-bus wants to run again, -1 for no limit.
  int timeoutMilliseconds() const;
  // Handles everything that is pending; false (and closed) once the connection is lost.
  bool process(std::string& detail);

 private:
  static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);

  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };
  OnAnnouncement onAnnouncement_;
  std::unique_ptr<sd_bus_slot, SlotUnref> match_;  // released before the bus
  std::optional<platform::SessionBus> bus_;
  void close();
};

// The "id" entry of an announcement's a{sv} argument when it holds a string.
std::optional<std::string> announcedId(sd_bus_message* message);

}  // namespace companion
