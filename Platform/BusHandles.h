#pragma once
// sd-bus messages and slots owned with RAII: each reference is dropped when
// its owner goes out of scope.

#include <systemd/sd-bus.h>

#include <memory>

namespace platform {

struct BusMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

struct BusSlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusSlot = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

}  // namespace platform
