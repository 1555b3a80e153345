#pragma once
// What every query on the X display needs: the connection, its screen, the
// atoms and which extensions the server offers.

#include "Companion/X11/Atoms.h"

#include <xcb/xcb.h>

namespace companion {

struct Extensions {
  bool resources = false;      // X-Resource 1.2: the process id behind a window
  bool randr = false;          // RandR 1.3: outputs and the primary one
  bool randrMonitors = false;  // RandR 1.5: monitors, as desktops and xrandr --setmonitor define them
  bool xinerama = false;       // Xinerama, active: the screens of a server without RandR
  bool sharedMemory = false;   // MIT-SHM 1.2: images through a shared file descriptor
  bool composite = false;      // Composite 0.2: the off-screen pixmap of a redirected window
};

// Two round trips: presence of every extension, then every version.
Extensions queryExtensions(xcb_connection_t* connection);

struct DisplayContext {
  xcb_connection_t* connection = nullptr;
  const xcb_screen_t* screen = nullptr;
  Atoms atoms;
  Extensions extensions;

  xcb_window_t root() const { return screen->root; }
};

}  // namespace companion
