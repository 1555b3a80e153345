#pragma once
// The desktop of GNOME Shell on Wayland: windows and pixels from the
// companion's shell extension, the screen from Mutter's screen casts while
// the extension is not enabled.

#include "Companion/Desktop/Desktop.h"

#include <memory>
#include <string>

namespace companion {

// Connects to the session bus GNOME Shell is on. Opens also while the
// extension is missing: screen captures work without it, and `list` then
// says what to do.
OpenedDesktop openGnomeDesktop();

}  // namespace companion
