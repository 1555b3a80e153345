// Test helper: announces request ids on the session bus the way the tool
// does, one signal per argument; --no-id and --number-id send the broken
// forms a hostile or buggy peer might send instead.
//   announce_request [--no-id | --number-id] ID...

#include "Contract/Contract.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int appendPayload(sd_bus_message* message, const char* form, const char* id) {
  const std::string key(contract::signalIdKey);
  if (std::strcmp(form, "--no-id") == 0) return sd_bus_message_append(message, "a{sv}", 1, "other", "s", id);
  if (std::strcmp(form, "--number-id") == 0) return sd_bus_message_append(message, "a{sv}", 1, key.c_str(), "u", 7u);
  return sd_bus_message_append(message, "a{sv}", 2, "extra", "i", 1, key.c_str(), "s", id);
}

}  // namespace

int main(int argc, char** argv) {
  sd_bus* bus = nullptr;
  if (const int result = sd_bus_open_user(&bus); result < 0) {
    std::fprintf(stderr, "announce_request: no session bus: %s\n", std::strerror(-result));
    return 1;
  }
  int first = 1;
  const char* form = "";
  if (argc > 1 && argv[1][0] == '-') form = argv[first++];
  const std::string path(contract::signalPath), interface(contract::signalInterface), member(contract::signalMember);
  int status = 0;
  for (int i = first; i < argc; ++i) {
    sd_bus_message* message = nullptr;
    int result = sd_bus_message_new_signal(bus, &message, path.c_str(), interface.c_str(), member.c_str());
    if (result >= 0) result = appendPayload(message, form, argv[i]);
    if (result >= 0) result = sd_bus_send(bus, message, nullptr);
    sd_bus_message_unref(message);
    if (result < 0) {
      std::fprintf(stderr, "announce_request: %s\n", std::strerror(-result));
      status = 1;
    }
  }
  sd_bus_flush_close_unref(bus);
  return status;
}
