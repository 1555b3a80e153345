#pragma once
// The desktop of an X server, through one XCB connection kept for the
// daemon's lifetime.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// Connects to `display` (an X display name such as ":0"); a failure says what
// a user can do about it. A display whose
// pixels cannot be captured still opens, so that windows can be listed; each
// capture then says why.
// libxcb finds the credentials (XAUTHORITY, ~/.Xauthority of our own environment).
OpenedDesktop openX11Desktop(const std::string& display);
// With the credentials for `display` from `authorityFile` (of the user's own;
// a missing file offers none), whatever our own environment names.
OpenedDesktop openX11DesktopWithAuthority(const std::string& display, const std::string& authorityFile);

}  // namespace companion
