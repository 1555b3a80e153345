/*
 * Turns a fixed table of atom names into the ids the X server assigns, writing each id through the
 * field pointer paired with its name. One loop sends the requests and a second collects the
 * replies, so names and cookies must keep the same index.
 */
#include "Companion/X11/Atoms.h"

#include "Companion/X11/Xcb.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace companion {

Atoms internAtoms(xcb_connection_t* connection, int screenNumber) {
  Atoms atoms;
  // Screen 0 gives _NET_WM_CM_S0. The string has to stay alive through the request loop, because
  // the table holds only its c_str() pointer.
  const std::string compositingManager = "_NET_WM_CM_S" + std::to_string(screenNumber);
  const std::array<std::pair<const char*, xcb_atom_t*>, 14> names{{
      {"_NET_SUPPORTING_WM_CHECK", &atoms.netSupportingWmCheck},
      {"_NET_CLIENT_LIST_STACKING", &atoms.netClientListStacking},
      {"_NET_ACTIVE_WINDOW", &atoms.netActiveWindow},
      {"_NET_WM_NAME", &atoms.netWmName},
      {"_NET_WM_PID", &atoms.netWmPid},
      {"UTF8_STRING", &atoms.utf8String},
      {"COMPOUND_TEXT", &atoms.compoundText},
      {"WM_STATE", &atoms.wmState},
      {"_GTK_APPLICATION_ID", &atoms.gtkApplicationId},
      {"_KDE_NET_WM_DESKTOP_FILE", &atoms.kdeDesktopFile},
      {"_NET_WM_WINDOW_TYPE", &atoms.netWmWindowType},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms.netWmWindowTypeDock},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms.netWmWindowTypeDesktop},
      {compositingManager.c_str(), &atoms.compositingManager},
  }};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i].first;
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Without a reply the field keeps its default, XCB_ATOM_NONE, and the other atoms are still
    // filled in.
    if (auto interned = xcb::reply(connection, xcb_intern_atom_reply, cookies[i])) *names[i].second = interned->atom;
  }
  return atoms;
}

}  // namespace companion
