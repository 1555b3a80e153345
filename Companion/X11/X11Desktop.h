#pragma once
// The desktop of an X server, through one XCB connection kept for the
// daemon's lifetime.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// Connects to `display` (an X display name such as ":0"). On failure returns
// nullptr and sets `error` to a message a user can act on. A display whose
// pixels cannot be captured still opens, so that windows can be listed; each
// capture then says why.
// libxcb finds the credentials (XAUTHORITY, ~/.Xauthority of our own environment).
std::unique_ptr<Desktop> openX11Desktop(const std::string& display, std::string& error);
// With the credentials for `display` from `authorityFile` (of the user's own;
// a missing file offers none), whatever our own environment names.
std::unique_ptr<Desktop> openX11DesktopWithAuthority(const std::string& display, const std::string& authorityFile,
                                                     std::string& error);

}  // namespace companion
