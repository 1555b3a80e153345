#pragma once

#include "Companion/X11/DisplayContext.h"
#include "Companion/Desktop/Geometry.h"

namespace companion {

// The area of the main display: the RandR primary output, else the first
// active output, else the whole root window.
Rect mainDisplayArea(const DisplayContext& display);

}  // namespace companion
