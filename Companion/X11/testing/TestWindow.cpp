/*
 * Acts as an ordinary X client for tests: over its own connection it makes windows with chosen
 * properties, changes them, and reads back what the server and a window manager made of them.
 * Changes go out as requests followed by sync, so the server has handled them when the method
 * returns. A manager may act later still, which create, activate and the destructor allow for with
 * waitUntil. windows_ holds what the destructor has to destroy, and allocated_ the colours already
 * resolved.
 */
#include "Companion/X11/testing/TestWindow.h"

#include "Companion/X11/Xcb.h"
#include "tests/support/Wait.h"

#include <algorithm>
#include <cstring>

namespace companion::testing {
namespace {

// WM_NORMAL_HINTS with a user-given position and size, so managers keep both.
constexpr std::uint32_t userPosition = 1, userSize = 2;

}  // namespace

// The display name's screen (":N.S"), where the windows go.
TestClient::TestClient(const std::string& display) : connection_(xcb_connect(display.c_str(), &screenNumber_)) {
  // xcb_connect returns an object even when it fails, so the error state is tested, not the
  // pointer. screenNumber_ must stay declared before connection_: the other way round, its default
  // 0 would overwrite the number xcb_connect has stored.
  if (!connected()) return;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Stopping at rem 1 keeps the iterator on the last screen instead of stepping past the list.
  for (int i = 0; i < screenNumber_ && screens.rem > 1; ++i) xcb_screen_next(&screens);
  screen_ = screens.data;
  root_ = screen_->root;
}

TestClient::~TestClient() {
  if (connected()) {
    // destroy erases from windows_, so the loop needs a copy, and the wait below still needs the
    // ids afterwards.
    const std::vector<xcb_window_t> mine = windows_;
    for (const xcb_window_t window : mine) destroy(window);
    sync();
    // A list left behind by a manager that has gone is never updated.
    waitUntil([&] {
      if (!managed()) return true;
      const auto listed = stacking();
      return std::none_of(mine.begin(), mine.end(), [&](xcb_window_t window) {
        return std::find(listed.begin(), listed.end(), window) != listed.end();
      });
    });
  }
  // A failed connection has to be released this way too.
  xcb_disconnect(connection_);
}

bool TestClient::connected() const { return xcb_connection_has_error(connection_) == 0; }

xcb_atom_t TestClient::atom(const char* name) {
  // The 0 lets the server create an atom it does not know yet, so NONE comes back only when the
  // request itself fails.
  auto reply = xcb::reply(connection_, xcb_intern_atom_reply,
                          xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void TestClient::setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

xcb_window_t TestClient::create(const WindowSpec& spec) {
  const xcb_window_t window = xcb_generate_id(connection_);
  // The server reads the values in the order of the mask's bits, lowest first: back pixel, then
  // override-redirect.
  const std::uint32_t values[] = {pixelFor(spec.colour), spec.overrideRedirect ? 1u : 0u};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, spec.x, spec.y, spec.width, spec.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  windows_.push_back(window);
  if (spec.title) setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *spec.title);
  if (spec.latin1Name) setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *spec.latin1Name);
  if (spec.instance && spec.className) {
    // WM_CLASS is two strings, each ended by a NUL: instance "a" and class "B" give the four bytes
    // a, 0, B, 0.
    setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *spec.instance + '\0' + *spec.className + '\0');
  }
  if (spec.applicationId) setText(window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), *spec.applicationId);
  if (spec.windowType) {
    const xcb_atom_t type = atom(spec.windowType->c_str());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &type);
  }
  if (spec.keepAbove) {
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                        &above);
  }
  // The 18 words of WM_SIZE_HINTS: flags, then x, y, width and height; the rest stay 0. A negative
  // position is sign-extended, so -5 is stored as 0xFFFFFFFB.
  std::uint32_t hints[18] = {};
  hints[0] = userPosition | userSize;
  hints[1] = static_cast<std::uint32_t>(spec.x);
  hints[2] = static_cast<std::uint32_t>(spec.y);
  hints[3] = spec.width;
  hints[4] = spec.height;
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      18, hints);
  // Mapping comes after all the properties, because a manager reads them when it takes the window
  // on.
  if (spec.map) {
    xcb_map_window(connection_, window);
    // Managers leave override-redirect windows off their list, so waiting for one to appear there
    // would use up the whole timeout.
    const bool underManager = managed() && !spec.overrideRedirect;
    waitUntil([&] {
      if (!viewable(window)) return false;
      if (!underManager) return true;
      const auto listed = stacking();
      return std::find(listed.begin(), listed.end(), window) != listed.end();
    });
  }
  sync();
  return window;
}

void TestClient::destroy(xcb_window_t window) {
  xcb_destroy_window(connection_, window);
  sync();  // done, as a script that destroys a window and then lists knows it is
  // Forgotten here so that the destructor does not destroy it a second time.
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

void TestClient::setUtf8Property(xcb_window_t window, const char* property, const std::string& text) {
  setText(window, atom(property), atom("UTF8_STRING"), text);
  sync();
}

void TestClient::setClass(xcb_window_t window, const std::string& instance, const std::string& className) {
  setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, instance + '\0' + className + '\0');
  sync();
}

void TestClient::setUserTime(xcb_window_t window, std::uint32_t time) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                      &time);
  sync();
}

void TestClient::move(xcb_window_t window, std::int16_t x, std::int16_t y) {
  // The values are 32-bit words of which the server uses the low 16 bits as a signed number: -10
  // goes out as 0xFFFFFFF6 and arrives as -10.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  sync();
}

void TestClient::resize(xcb_window_t window, std::uint16_t width, std::uint16_t height) {
  const std::uint32_t values[] = {width, height};
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync();
}

void TestClient::raise(xcb_window_t window) {
  // With no sibling named, "above" means on top of the whole stack.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  sync();
}

// Unlike create, this does not wait until the window is viewable: a manager may still be handling
// the request on return.
void TestClient::map(xcb_window_t window) {
  xcb_map_window(connection_, window);
  sync();
}

void TestClient::unmap(xcb_window_t window) {
  xcb_unmap_window(connection_, window);
  // ICCCM: a client withdraws its window with a synthetic UnmapNotify to the root as well.
  xcb_unmap_notify_event_t notice{};
  notice.response_type = XCB_UNMAP_NOTIFY;
  notice.event = root_;
  notice.window = window;
  // The masks address the clients that select substructure events on the root, as a window manager
  // does. It thus hears of the withdrawal even if the window was already unmapped and the server
  // has no event of its own to send.
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&notice));
  sync();
}

void TestClient::setInputFocus(xcb_window_t window) {
  // The server refuses the focus to a window that is not viewable, so it has to be mapped first.
  // Should it stop being viewable later, the focus reverts to the pointer root.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  sync();
}

bool TestClient::activate(xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;  // from a pager: managers honour it without a user time
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  sync();
  // sync only shows that the server has passed the message on. The manager answers by updating
  // _NET_ACTIVE_WINDOW on the root; if that does not happen in time, the result is false.
  return waitUntil([&] { return activeWindow() == window; });
}

xcb_window_t TestClient::topLevelOf(xcb_window_t window) {
  // Climbs one parent per round trip: a client inside a frame below the root gives the frame, an
  // unmanaged window gives itself. If a query fails, the last window reached is the answer.
  while (true) {
    auto tree = xcb::reply(connection_, xcb_query_tree_reply, xcb_query_tree(connection_, window));
    if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
}

std::vector<xcb_window_t> TestClient::stacking() {
  auto property =
      xcb::reply(connection_, xcb_get_property_reply,
                 xcb_get_property(connection_, 0, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096));
  // A property that is not set comes back as a reply of format 0, not as an error.
  if (!property || property->format != 32) return {};
  const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
  // The length is in bytes, four to a window id: 12 bytes are three windows.
  return {first, first + xcb_get_property_value_length(property.get()) / 4};
}

xcb_window_t TestClient::activeWindow() {
  auto property =
      xcb::reply(connection_, xcb_get_property_reply,
                 xcb_get_property(connection_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1));
  // An unset property has length 0 and so counts as no active window.
  if (!property || xcb_get_property_value_length(property.get()) != 4) return XCB_WINDOW_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
}

bool TestClient::hasExtension(const char* name) {
  auto reply = xcb::reply(connection_, xcb_query_extension_reply,
                          xcb_query_extension(connection_, static_cast<std::uint16_t>(std::strlen(name)), name));
  return reply && reply->present;
}

bool TestClient::exists(xcb_window_t window) {
  // Asking about a window that is gone raises an X error, which xcb::reply turns into an empty
  // reply.
  auto attributes =
      xcb::reply(connection_, xcb_get_window_attributes_reply, xcb_get_window_attributes(connection_, window));
  return attributes != nullptr;
}

bool TestClient::viewable(xcb_window_t window) {
  auto attributes =
      xcb::reply(connection_, xcb_get_window_attributes_reply, xcb_get_window_attributes(connection_, window));
  // Viewable means that its ancestors are mapped as well; a mapped window in an unmapped frame
  // does not count.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// An EWMH manager is at work (it keeps the stacking list).
bool TestClient::managed() {
  auto property =
      xcb::reply(connection_, xcb_get_property_reply,
                 xcb_get_property(connection_, 0, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1));
  if (!property || xcb_get_property_value_length(property.get()) != 4) return false;
  // The property stays on the root when a manager dies, but the window it names goes with the
  // manager's connection. Only a window that still exists proves a manager is there.
  const xcb_window_t check = *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
  return exists(check);
}

std::uint32_t TestClient::pixelFor(std::uint32_t rgb) {
  const xcb_screen_t* screen = screen_;
  const xcb_visualtype_t* visual = nullptr;
  // The screen names its root visual only by id; the channel masks are in the visual's record,
  // found by going through the visuals of each depth.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) visual = visuals.data;
    }
  }
  const std::uint32_t channels[] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
  if (visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
    std::uint32_t pixel = 0;
    const std::uint32_t masks[] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (int i = 0; i < 3; ++i) {
      // Scales 0 to 255 to the mask's width, rounded to nearest. For a green mask of 0x07E0, shift
      // is 5 and top 63: channel 128 gives (128 * 63 + 127) / 255 = 32, placed as 0x0400. An 8-bit
      // mask leaves the channel as it is.
      const int shift = __builtin_ctz(masks[i]);
      const std::uint32_t top = masks[i] >> shift;
      pixel |= ((channels[i] * top + 127) / 255) << shift;
    }
    allocated_[rgb] = {pixel, rgb};
    return pixel;
  }
  // Without TrueColor the server picks the pixel, so a colour is asked for once and then answered
  // from the map.
  if (const auto known = allocated_.find(rgb); known != allocated_.end()) return known->second.first;
  // X colours have 16 bits per channel; times 257 repeats the byte, so 0x80 becomes 0x8080 and
  // 0xFF becomes 0xFFFF. The reply tells the colour really allocated, and its high bytes make up
  // the shown one.
  auto colour = xcb::reply(
      connection_, xcb_alloc_color_reply,
      xcb_alloc_color(connection_, screen->default_colormap, static_cast<std::uint16_t>(channels[0] * 257),
                      static_cast<std::uint16_t>(channels[1] * 257), static_cast<std::uint16_t>(channels[2] * 257)));
  if (!colour) return 0;
  const std::uint32_t shown =
      (std::uint32_t{colour->red} >> 8) << 16 | (std::uint32_t{colour->green} >> 8) << 8 | colour->blue >> 8;
  allocated_[rgb] = {colour->pixel, shown};
  return colour->pixel;
}

std::uint32_t TestClient::shownColour(std::uint32_t rgb) {
  // Called for its side effect: it fills the entry read on the next line.
  pixelFor(rgb);
  return allocated_[rgb].second;
}

// The server handles a connection's requests in order, so a reply to this one shows that those
// sent before it are done. The focus itself is of no interest.
void TestClient::sync() { xcb::reply(connection_, xcb_get_input_focus_reply, xcb_get_input_focus(connection_)); }

bool TestClient::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return testsupport::waitFor(condition, timeout);
}

}  // namespace companion::testing
