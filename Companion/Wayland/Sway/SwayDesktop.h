#pragma once
// The desktop of a sway session: windows from sway's IPC, pixels through wlr-screencopy.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// `swaySocket` is $SWAYSOCK, `waylandDisplay` the compositor's Wayland
// display. nullptr with `error` set when either cannot be used.
OpenedDesktop openSwayDesktop(const std::string& swaySocket, const std::string& waylandDisplay);

}  // namespace companion
