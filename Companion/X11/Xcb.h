#pragma once
// Ownership of what XCB hands out, and the few property readers every part needs.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace companion::xcb {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

// Replies, errors and events are malloc'd by XCB and freed by the receiver.
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Collects the reply of a request sent earlier. An X error (typically a window
// destroyed since it was named) gives an empty reply; the error is dropped here
// rather than left in the event queue.
template <class Reply, class Cookie>
Owned<Reply> reply(xcb_connection_t* connection, Reply* (*collect)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                   Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Owned<Reply> result(collect(connection, cookie, &error));
  std::free(error);
  return result;
}

// Enough for any title or class a window sets; longer values are cut, so that
// a client with huge titles cannot make the daemon hold or send megabytes.
inline constexpr std::uint32_t maxTextProperty = 4 * 1024 / 4;
// Enough for any window list (in 32-bit units).
inline constexpr std::uint32_t maxListProperty = 1 << 20;

inline xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                                 std::uint32_t maxLength = maxTextProperty) {
  return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxLength);
}

inline bool propertyExists(const xcb_get_property_reply_t* property) {
  return property != nullptr && property->type != XCB_ATOM_NONE;
}

inline std::string_view propertyBytes(const xcb_get_property_reply_t* property) {
  if (!propertyExists(property) || property->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(property)),
          static_cast<std::size_t>(xcb_get_property_value_length(property))};
}

// WINDOW, CARDINAL and ATOM lists: 32-bit items.
inline std::span<const std::uint32_t> propertyWords(const xcb_get_property_reply_t* property) {
  if (!propertyExists(property) || property->format != 32) return {};
  return {static_cast<const std::uint32_t*>(xcb_get_property_value(property)),
          static_cast<std::size_t>(xcb_get_property_value_length(property)) / 4};
}

inline bool extensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present;
}

}  // namespace companion::xcb
