#pragma once
// The sd-bus functions of libsystemd, loaded the first time a bus is needed.
// Loading libsystemd and the libraries it needs takes about a millisecond,
// longer than all else the tool does for --help or a usage error; a run that
// never talks to the bus does not pay for it.

#include <systemd/sd-bus.h>

#include <cstdint>

namespace platform {

struct SdBus {
  int (*busNew)(sd_bus**);
  int (*setAddress)(sd_bus*, const char*);
  int (*setBusClient)(sd_bus*, int);
  int (*start)(sd_bus*);
  sd_bus* (*closeUnref)(sd_bus*);
  int (*process)(sd_bus*, sd_bus_message**);
  int (*wait)(sd_bus*, std::uint64_t);
  int (*getNQueuedWrite)(sd_bus*, std::uint64_t*);
  int (*send)(sd_bus*, sd_bus_message*, std::uint64_t*);
  int (*callMethodAsync)(sd_bus*, sd_bus_slot**, const char*, const char*, const char*, const char*,
                         sd_bus_message_handler_t, void*, const char*, ...);
  sd_bus_slot* (*slotUnref)(sd_bus_slot*);
  int (*messageNewSignal)(sd_bus*, sd_bus_message**, const char*, const char*, const char*);
  int (*messageNewMethodCall)(sd_bus*, sd_bus_message**, const char*, const char*, const char*, const char*);
  sd_bus_message* (*messageUnref)(sd_bus_message*);
  int (*messageOpenContainer)(sd_bus_message*, char, const char*);
  int (*messageCloseContainer)(sd_bus_message*);
  int (*messageAppend)(sd_bus_message*, const char*, ...);
  int (*messageRead)(sd_bus_message*, const char*, ...);
  int (*messageIsMethodError)(sd_bus_message*, const char*);
};

// nullptr when libsystemd cannot be loaded: then there is no bus to talk to.
const SdBus* sdBus();

}  // namespace platform
