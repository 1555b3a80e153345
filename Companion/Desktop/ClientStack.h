#pragma once
// Which top-level client windows exist, in stacking order, and which one has
// the focus: from an EWMH window manager when one runs, else by the ICCCM rules.

#include "Companion/Desktop/DisplayContext.h"

#include <xcb/xcb.h>

#include <vector>

namespace companion {

struct ClientStack {
  std::vector<xcb_window_t> bottomToTop;  // client windows, mapped or not
  xcb_window_t active = XCB_WINDOW_NONE;  // _NET_ACTIVE_WINDOW, else the input focus
};

ClientStack findClients(const DisplayContext& display);

}  // namespace companion
