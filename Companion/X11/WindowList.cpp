/*
 * Lists the visible windows of an X display with their rectangle, title, class, process and
 * application ids, and climbs from windows to the frames around them. The work is split in two:
 * request functions only send and return cookies, collect functions await the replies, so many
 * windows share a round trip. visibleWindows sends for the whole stack before it collects any
 * window, and ancestries does the same level by level. A cookie that was sent has to be collected,
 * even when an earlier reply failed.
 */
#include "Companion/X11/WindowList.h"

#include "Companion/X11/ClientStack.h"
#include "Companion/X11/TextProperty.h"
#include "Companion/X11/Xcb.h"
#include "Platform/Files.h"
#include "Platform/Utf8.h"

#include <xcb/res.h>

#include <algorithm>
#include <string_view>

namespace companion {
namespace {

// Limits the climb through parents, so a chain holds at most 9 windows: the starting one and 8
// above it.
constexpr int maxFrameDepth = 8;
constexpr std::size_t maxProcessNameBytes = 256;

// Text properties may end in, or be split by, NUL bytes.
std::string_view firstString(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// STRING is ISO Latin-1 by definition; everything else is read as UTF-8.
std::string decoded(std::string_view bytes, xcb_atom_t type, const Atoms& atoms) {
  if (type == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
  if (type == atoms.compoundText) return compoundTextToUtf8(bytes);
  return platform::toValidUtf8(bytes);
}

std::string textOf(const xcb_get_property_reply_t* property, const Atoms& atoms) {
  if (property == nullptr) return {};
  return decoded(firstString(xcb::propertyBytes(property)), property->type, atoms);
}

std::optional<std::uint32_t> localPid(const xcb_res_query_client_ids_reply_t* ids) {
  if (ids == nullptr) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    // The length counts bytes; 4 means exactly one 32-bit number, which is read as the pid below.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && it.data->length == 4) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return std::nullopt;
}

struct RectCookies {
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
};

RectCookies requestRect(const DisplayContext& display, xcb_window_t window) {
  return {xcb_get_geometry(display.connection, window),
          xcb_translate_coordinates(display.connection, window, display.root(), 0, 0)};
}

// Both replies are taken before either is tested, so a failed geometry does not leave the other
// queued. The position comes from translating the window's corner to root coordinates, because the
// x and y in the geometry reply are relative to the parent: inside a frame they would give just
// the offset within it.
std::optional<Rect> collectRect(const DisplayContext& display, const RectCookies& cookies) {
  auto geometry = xcb::reply(display.connection, xcb_get_geometry_reply, cookies.geometry);
  auto origin = xcb::reply(display.connection, xcb_translate_coordinates_reply, cookies.origin);
  if (!geometry || !origin) return std::nullopt;
  return Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// Everything asked about one window, sent before any reply is awaited.
struct WindowCookies {
  xcb_window_t window;
  xcb_get_window_attributes_cookie_t attributes;
  RectCookies rect;
  xcb_get_property_cookie_t wmClass, netWmName, wmName, netWmPid, gtkApplicationId, kdeDesktopFile, windowType;
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
};

WindowCookies requestWindow(const DisplayContext& display, xcb_window_t window) {
  xcb_connection_t* connection = display.connection;
  const Atoms& atoms = display.atoms;
  WindowCookies cookies{
      window,
      xcb_get_window_attributes(connection, window),
      requestRect(display, window),
      xcb::requestProperty(connection, window, XCB_ATOM_WM_CLASS),
      xcb::requestProperty(connection, window, atoms.netWmName),
      xcb::requestProperty(connection, window, XCB_ATOM_WM_NAME),
      xcb::requestProperty(connection, window, atoms.netWmPid, 1),
      xcb::requestProperty(connection, window, atoms.gtkApplicationId),
      xcb::requestProperty(connection, window, atoms.kdeDesktopFile),
      xcb::requestProperty(connection, window, atoms.netWmWindowType, 32),
      std::nullopt,
  };
  // Without this extension clientIds stays empty, and the pid can only come from the window's own
  // property.
  if (display.extensions.resources) {
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    cookies.clientIds = xcb_res_query_client_ids(connection, 1, &spec);
  }
  return cookies;
}

// Collects every reply (so none is left queued) and keeps the window when it is visible.
std::optional<WindowInfo> collectWindow(const DisplayContext& display, const WindowCookies& cookies,
                                        const Rect& screen) {
  xcb_connection_t* connection = display.connection;
  auto attributes = xcb::reply(connection, xcb_get_window_attributes_reply, cookies.attributes);
  const std::optional<Rect> rect = collectRect(display, cookies.rect);
  auto wmClass = xcb::reply(connection, xcb_get_property_reply, cookies.wmClass);
  auto netWmName = xcb::reply(connection, xcb_get_property_reply, cookies.netWmName);
  auto wmName = xcb::reply(connection, xcb_get_property_reply, cookies.wmName);
  auto netWmPid = xcb::reply(connection, xcb_get_property_reply, cookies.netWmPid);
  auto gtkApplicationId = xcb::reply(connection, xcb_get_property_reply, cookies.gtkApplicationId);
  auto kdeDesktopFile = xcb::reply(connection, xcb_get_property_reply, cookies.kdeDesktopFile);
  auto windowType = xcb::reply(connection, xcb_get_property_reply, cookies.windowType);
  xcb::Owned<xcb_res_query_client_ids_reply_t> clientIds;
  if (cookies.clientIds) clientIds = xcb::reply(connection, xcb_res_query_client_ids_reply, *cookies.clientIds);

  // Tested only now, with the replies taken. Viewable means that the window and its ancestors are
  // mapped; override-redirect windows, such as menus and tooltips, bypass the window manager. A
  // window destroyed since the stack was read has no attributes reply and drops out here too.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect) {
    return std::nullopt;
  }
  if (!rect || rect->empty() || intersection(*rect, screen).empty()) return std::nullopt;

  WindowInfo info;
  info.id = cookies.window;
  info.rect = *rect;
  info.title = textOf(xcb::propertyExists(netWmName.get()) ? netWmName.get() : wmName.get(), display.atoms);
  // WM_CLASS: instance NUL class NUL, each in the property's encoding.
  const std::string_view classBytes = xcb::propertyBytes(wmClass.get());
  // For the bytes xterm NUL XTerm NUL, split is 5 and the class starts at 6. Without a NUL, find
  // gives npos, which min turns into the size: the whole text becomes the instance and className
  // stays empty.
  const std::size_t split = std::min(classBytes.find('\0'), classBytes.size());
  const xcb_atom_t classType = wmClass ? wmClass->type : xcb_atom_t{XCB_ATOM_NONE};
  info.instance = decoded(classBytes.substr(0, split), classType, display.atoms);
  if (split < classBytes.size()) {
    info.className = decoded(firstString(classBytes.substr(split + 1)), classType, display.atoms);
  }
  info.pid = localPid(clientIds.get());
  const auto declaredPid = xcb::propertyWords(netWmPid.get());
  // The pid reported by the server wins over the one declared in the window's property; a declared
  // 0 counts as none.
  if (!info.pid && !declaredPid.empty() && declaredPid[0] > 0) info.pid = declaredPid[0];
  if (info.pid) info.processName = processName(*info.pid);
  for (const xcb_atom_t type : xcb::propertyWords(windowType.get())) {
    if (type == display.atoms.netWmWindowTypeDock || type == display.atoms.netWmWindowTypeDesktop) {
      info.dockOrDesktop = true;
    }
  }
  for (const auto* property : {gtkApplicationId.get(), kdeDesktopFile.get()}) {
    if (xcb::propertyExists(property)) info.applicationIds.push_back(textOf(property, display.atoms));
  }
  return info;
}

}  // namespace

// Missing names stay in the list as empty strings, so callers must expect them. The three fixed
// names come first, then the application ids.
std::vector<std::string> WindowInfo::appNames() const {
  std::vector<std::string> names = {instance, className, processName};
  names.insert(names.end(), applicationIds.begin(), applicationIds.end());
  return names;
}

// Reads the kernel's short name for the process and drops the newline that ends it. When the file
// cannot be read, for instance because the process has exited, the name is empty.
std::string processName(std::uint32_t pid) {
  auto comm = platform::readRegularFile("/proc/" + std::to_string(pid) + "/comm", maxProcessNameBytes);
  if (!comm) return {};
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return platform::toValidUtf8(*comm);
}

std::vector<WindowInfo> visibleWindows(const DisplayContext& display) {
  return visibleWindows(display, findClients(display));
}

std::vector<WindowInfo> visibleWindows(const DisplayContext& display, const ClientStack& stack) {
  const RectCookies screenCookies = requestRect(display, display.root());
  std::vector<WindowCookies> requests;
  requests.reserve(stack.bottomToTop.size());
  // Walks the stack backwards, so the result lists the topmost window first.
  for (auto it = stack.bottomToTop.rbegin(); it != stack.bottomToTop.rend(); ++it) {
    requests.push_back(requestWindow(display, *it));
  }
  const Rect screen = collectRect(display, screenCookies).value_or(Rect{});

  std::vector<WindowInfo> windows;
  for (const WindowCookies& request : requests) {
    if (auto info = collectWindow(display, request, screen)) {
      info->focused = info->id == stack.active;
      windows.push_back(std::move(*info));
    }
  }
  return windows;
}

// A chain starts with the window and runs up to the last ancestor below the root. A client C in a
// frame F gives {C, F}: the first level finds F, the second finds the root and ends the chain. A
// window directly under the root, or whose first query fails, gives a chain of one. Results keep
// the order and number of the input.
std::vector<std::vector<xcb_window_t>> ancestries(const DisplayContext& display,
                                                  const std::vector<xcb_window_t>& windows) {
  std::vector<std::vector<xcb_window_t>> chains;
  chains.reserve(windows.size());
  for (const xcb_window_t window : windows) chains.push_back({window});
  std::vector<bool> done(windows.size(), false);
  for (int depth = 0; depth < maxFrameDepth; ++depth) {
    // One round trip per level for all windows together.
    std::vector<xcb_query_tree_cookie_t> cookies(chains.size());
    for (std::size_t i = 0; i < chains.size(); ++i) {
      // Finished chains send nothing, so their slot holds no real cookie and is skipped when
      // collecting.
      if (!done[i]) cookies[i] = xcb_query_tree(display.connection, chains[i].back());
    }
    bool climbing = false;
    for (std::size_t i = 0; i < chains.size(); ++i) {
      if (done[i]) continue;
      auto tree = xcb::reply(display.connection, xcb_query_tree_reply, cookies[i]);
      if (!tree || tree->parent == display.root() || tree->parent == XCB_WINDOW_NONE) {
        done[i] = true;
      } else {
        chains[i].push_back(tree->parent);
        climbing = true;
      }
    }
    // When a level added no parent, each chain is done and further rounds would send nothing.
    if (!climbing) break;
  }
  return chains;
}

// Takes the end of each chain. If the depth limit stopped the climb, that is the highest window
// reached, not necessarily a direct child of the root.
std::vector<xcb_window_t> topLevelAncestors(const DisplayContext& display, const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_window_t> topLevels;
  for (const auto& chain : ancestries(display, windows)) topLevels.push_back(chain.back());
  return topLevels;
}

std::optional<Rect> windowRect(const DisplayContext& display, xcb_window_t window) {
  return collectRect(display, requestRect(display, window));
}

// Asks the server for the root's rectangle and, when a reply fails, falls back to the size in the
// connection's screen data, placed at the origin.
Rect screenRect(const DisplayContext& display) {
  return windowRect(display, display.root())
      .value_or(Rect{0, 0, display.screen->width_in_pixels, display.screen->height_in_pixels});
}

}  // namespace companion
