#pragma once

#include "Companion/Desktop/Geometry.h"
#include "Companion/X11/DisplayContext.h"

namespace companion {

// The area of the main display: the primary RandR 1.5 monitor (what desktops
// and xrandr --setmonitor define), else the RandR primary output, else the
// first active output, else Xinerama screen 0, else the whole root window.
Rect mainDisplayArea(const DisplayContext& display);

}  // namespace companion
