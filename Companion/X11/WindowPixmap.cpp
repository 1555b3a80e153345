/*
 * Finds out whether a compositing manager owns its selection and wraps a redirected top-level
 * window's pixmap as a pixel source. Naming sends its four requests before waiting for a reply, so
 * the answers share one round trip. The resulting object holds the pixmap id and frees it at the
 * end of its life.
 */
#include "Companion/X11/WindowPixmap.h"

#include "Companion/X11/Xcb.h"

#include <xcb/composite.h>

namespace companion {

bool compositingManagerRuns(const DisplayContext& display) {
  if (!display.extensions.composite || display.atoms.compositingManager == XCB_ATOM_NONE) return false;
  auto owner = xcb::reply(display.connection, xcb_get_selection_owner_reply,
                          xcb_get_selection_owner(display.connection, display.atoms.compositingManager));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<WindowPixmap> WindowPixmap::name(const DisplayContext& display, xcb_window_t topLevel) {
  xcb_connection_t* connection = display.connection;
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  const auto geometryCookie = xcb_get_geometry(connection, topLevel);
  const auto attributesCookie = xcb_get_window_attributes(connection, topLevel);
  const auto originCookie = xcb_translate_coordinates(connection, topLevel, display.root(), 0, 0);
  const auto namedCookie = xcb_composite_name_window_pixmap_checked(connection, topLevel, pixmap);

  auto geometry = xcb::reply(connection, xcb_get_geometry_reply, geometryCookie);
  auto attributes = xcb::reply(connection, xcb_get_window_attributes_reply, attributesCookie);
  auto origin = xcb::reply(connection, xcb_translate_coordinates_reply, originCookie);
  // BadMatch: the window is not redirected, or not viewable.
  xcb::Owned<xcb_generic_error_t> refused(xcb_request_check(connection, namedCookie));
  if (refused) return std::nullopt;
  // Taking ownership before the replies are checked lets the early return below free the pixmap.
  WindowPixmap named(connection, {pixmap, 0, XCB_NONE, XCB_NONE}, {});
  if (!geometry || !attributes || !origin) return std::nullopt;
  const std::int32_t border = geometry->border_width;
  named.source_ = {pixmap, geometry->depth, attributes->visual, attributes->colormap};
  // The translated origin is the inside corner: at x 50, width 200 and border 2, the pixmap starts
  // at 48 and is 204 wide.
  named.rect_ = {origin->dst_x - border, origin->dst_y - border, geometry->width + 2u * geometry->border_width,
                 geometry->height + 2u * geometry->border_width};
  return named;
}

WindowPixmap::WindowPixmap(WindowPixmap&& other) noexcept
    : connection_(other.connection_), source_(other.source_), rect_(other.rect_) {
  // A moved-from object must not free the pixmap its successor now owns.
  other.source_.drawable = XCB_NONE;
}

WindowPixmap::~WindowPixmap() {
  if (source_.drawable != XCB_NONE && !xcb_connection_has_error(connection_)) {
    xcb_free_pixmap(connection_, source_.drawable);
  }
}

}  // namespace companion
