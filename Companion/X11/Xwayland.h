#pragma once

#include <xcb/xcb.h>

namespace companion {

// True when the X server is Xwayland: the X side of a Wayland session, whose
// root window holds no picture of the screen (a grab of it comes out black).
bool isXwayland(xcb_connection_t* connection);

}  // namespace companion
