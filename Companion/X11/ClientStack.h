#pragma once
// Which top-level client windows exist, in stacking order, and which one has
// the focus: from an EWMH window manager when one runs, else by the ICCCM rules.

#include "Companion/X11/DisplayContext.h"

#include <xcb/xcb.h>

#include <vector>

namespace companion {

struct ClientStack {
  std::vector<xcb_window_t> bottomToTop;      // client windows, mapped or not
  xcb_window_t active = XCB_WINDOW_NONE;      // _NET_ACTIVE_WINDOW, else the input focus
  xcb_window_t inputFocus = XCB_WINDOW_NONE;  // as the server reported it (also PointerRoot)
  // Windows besides the clients whose properties or children decided the
  // result: the manager's check window, and the frames searched for WM_STATE.
  std::vector<xcb_window_t> examined;

  bool operator==(const ClientStack&) const = default;
};

ClientStack findClients(const DisplayContext& display);

}  // namespace companion
