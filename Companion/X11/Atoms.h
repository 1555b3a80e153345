#pragma once
// The atoms the desktop side reads, interned once per connection.

#include <xcb/xcb.h>

namespace companion {

struct Atoms {
  xcb_atom_t netSupportingWmCheck = XCB_ATOM_NONE;
  xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
  xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t netWmPid = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t compoundText = XCB_ATOM_NONE;
  xcb_atom_t wmState = XCB_ATOM_NONE;
  xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
  xcb_atom_t kdeDesktopFile = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowTypeDock = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowTypeDesktop = XCB_ATOM_NONE;
  xcb_atom_t compositingManager = XCB_ATOM_NONE;  // _NET_WM_CM_S<screen>: owned while one runs
};

// All in one round trip. Atoms are created when missing, so that a window
// manager started later is still recognised.
Atoms internAtoms(xcb_connection_t* connection, int screenNumber = 0);

}  // namespace companion
