#pragma once
// The monitors of an X screen: which one is the main display (what a capture
// of the screen shows), and where a window lies in the pixels of the monitor
// it is on, so that a list and the captures agree.

#include "Companion/Desktop/Geometry.h"
#include "Companion/X11/DisplayContext.h"

#include <vector>

namespace companion {

// The area of the main display: the primary RandR 1.5 monitor (what desktops
// and xrandr --setmonitor define), else the RandR primary output, else the
// first active output, else Xinerama screen 0, else the whole root window.
Rect mainDisplayArea(const DisplayContext& display);

struct ScreenLayout {
  Rect screen;                 // the whole root window
  std::vector<Rect> monitors;  // each inside the screen; the screen itself when none is known

  bool operator==(const ScreenLayout&) const = default;
};

// The monitors from the same sources as the main display: the RandR 1.5
// monitors, else the active outputs, else the Xinerama screens.
ScreenLayout screenLayout(const DisplayContext& display);

// A window at `rect` (root coordinates) as listed: the part on the screen
// (what a capture of it shows), placed from the top-left corner of the
// monitor most of that part is on. A window on no monitor keeps root
// coordinates.
Rect onItsMonitor(const Rect& rect, const ScreenLayout& layout);

}  // namespace companion
