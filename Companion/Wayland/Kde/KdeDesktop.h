#pragma once
// The desktop of KDE Plasma's compositor, KWin (5.27 and later), through the
// session bus: windows from KWin's scripting, pixels from its ScreenShot2
// interface. The backend has a bus connection of its own, apart from the
// daemon's, so that its calls and the script's reports never meet the
// daemon's request handling.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// Connects to the session bus and makes sure KWin will serve the companion's
// screenshots (its desktop entry); fails when there is no bus or no KWin on
// it. KWin's outputs are read from `waylandDisplay` (empty: the
// environment's), so that windows are listed in the pixels of their captures;
// where that fails, in KWin's logical units.
OpenedDesktop openKdeDesktop(const std::string& waylandDisplay = {});

}  // namespace companion
