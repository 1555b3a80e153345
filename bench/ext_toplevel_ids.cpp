// The compositor's own identifier of each window it lists through
// ext-foreign-toplevel-list, as `grim -T` takes it, for compositors whose IPC
// does not tell it (labwc).
//   shotlux_bench_ext_toplevel_ids   (on $WAYLAND_DISPLAY)
// Prints one line "IDENTIFIER APP_ID" per window, newest first.

#include "Companion/Wayland/ExtToplevels.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using companion::wayland::Connection;
using companion::wayland::ExtToplevels;
using companion::wayland::Globals;

int main() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const auto deadline = [] { return platform::Deadline::after(std::chrono::seconds(5)); };
  auto connection = Connection::open(display != nullptr ? display : "wayland-0");
  if (!connection) {
    std::fprintf(stderr, "shotlux_bench_ext_toplevel_ids: %s\n", connection.error().message.c_str());
    return 1;
  }
  auto globals = Globals::fetch(**connection, deadline());
  const std::unique_ptr<ExtToplevels> toplevels = globals ? ExtToplevels::bind(**globals) : nullptr;
  // The toplevels that exist come, each with its `done`, before the roundtrip's answer.
  if (!toplevels || !(*connection)->roundtrip(deadline())) {
    std::fprintf(stderr, "shotlux_bench_ext_toplevel_ids: no ext-foreign-toplevel-list here\n");
    return 1;
  }
  for (const auto* toplevel : toplevels->newestFirst()) {
    std::printf("%s %s\n", toplevel->identifier.c_str(), toplevel->appId.c_str());
  }
  return 0;
}
