/*
 * Asks the server in one round trip whether it offers the XWAYLAND extension; a query without a
 * reply counts as no.
 */
#include "Companion/X11/Xwayland.h"

#include "Companion/X11/Xcb.h"

#include <cstring>

namespace companion {

bool isXwayland(xcb_connection_t* connection) {
  constexpr const char* name = "XWAYLAND";
  const auto reply = xcb::reply(connection, xcb_query_extension_reply,
                                xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(name)), name));
  return reply && reply->present;
}

}  // namespace companion
