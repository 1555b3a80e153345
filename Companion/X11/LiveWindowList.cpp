#include "Companion/X11/LiveWindowList.h"

#include "Companion/X11/Xcb.h"

#include <xcb/randr.h>

#include <algorithm>
#include <unordered_map>

namespace companion {
namespace {

// The root reports windows appearing, going, moving and restacking below it,
// its own size and properties, and the focus going to or from PointerRoot or None.
constexpr std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                     XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
// A client, or a frame around one: mapped, moved, resized, reparented, gone,
// renamed, focused or no longer. The focus decides the list only where it is
// a client itself, and a window the focus comes to or leaves is always told.
constexpr std::uint32_t clientEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
// A window searched for clients: also children appearing in it.
constexpr std::uint32_t searchedEvents = clientEvents | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

// A change may keep coming (a window being dragged); after this many looks
// the list is served as seen and looked up afresh next time.
constexpr int maxSurveys = 3;

void selectEvents(xcb_connection_t* connection, xcb_window_t window, std::uint32_t mask) {
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

// Which windows the list depends on: to be watched before they are read, so
// that no change between reading and watching goes unreported.
struct LiveWindowList::Survey {
  ClientStack stack;
  std::vector<xcb_window_t> frames;  // ancestors of the clients below the root

  bool operator==(const Survey&) const = default;
};

LiveWindowList::LiveWindowList(const DisplayContext& display) : display_(display) {
  selectEvents(display_.connection, display_.root(), rootEvents);
  // Windows are listed on their monitors: outputs and CRTCs changing count
  // too (monitors set by xrandr --setmonitor come as the root's ConfigureNotify).
  if (display_.extensions.randr) {
    xcb_randr_select_input(
        display_.connection, display_.root(),
        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
}

void LiveWindowList::takeEvents() {
  while (xcb::Owned<xcb_generic_event_t> event{xcb_poll_for_event(display_.connection)}) {
    if (matters(*event)) stale_ = true;
  }
}

const std::vector<WindowInfo>& LiveWindowList::windows() {
  if (!unchanged()) rebuild();
  return windows_;
}

// Errors come from watching windows that are already gone, which the next
// look finds out by itself; properties the list does not read change often
// (user times, icons, states) and alter nothing in it.
bool LiveWindowList::matters(const xcb_generic_event_t& event) const {
  const auto type = event.response_type & 0x7F;
  if (type == 0) return false;
  if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
    // A keyboard grab starting or ending moves no focus, nor does the pointer.
    const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
    return focus.mode != XCB_NOTIFY_MODE_GRAB && focus.mode != XCB_NOTIFY_MODE_UNGRAB &&
           focus.detail != XCB_NOTIFY_DETAIL_POINTER;
  }
  if (type != XCB_PROPERTY_NOTIFY) return true;
  const xcb_atom_t atom = reinterpret_cast<const xcb_property_notify_event_t&>(event).atom;
  const Atoms& atoms = display_.atoms;
  const xcb_atom_t read[] = {XCB_ATOM_WM_NAME,      XCB_ATOM_WM_CLASS,          atoms.netWmName,
                             atoms.netWmPid,        atoms.gtkApplicationId,     atoms.kdeDesktopFile,
                             atoms.wmState,         atoms.netSupportingWmCheck, atoms.netClientListStacking,
                             atoms.netActiveWindow, atoms.netWmWindowType};
  return std::find(std::begin(read), std::end(read), atom) != std::end(read);
}

// No round trip: the server writes out the events that a client's requests
// caused at the end of that client's turn, so every change that a script saw
// done before it ran the tool is in our socket by the time its request comes,
// and reading what is there suffices. Process names
// change without any event: they are compared instead.
bool LiveWindowList::unchanged() {
  takeEvents();
  if (stale_) return false;
  return std::all_of(windows_.begin(), windows_.end(), [](const WindowInfo& window) {
    return !window.className.empty() || !window.pid || processName(*window.pid) == window.processName;
  });
}

LiveWindowList::Survey LiveWindowList::survey() const {
  Survey survey{findClients(display_), {}};
  for (const auto& chain : ancestries(display_, survey.stack.bottomToTop)) {
    survey.frames.insert(survey.frames.end(), chain.begin() + 1, chain.end());
  }
  return survey;
}

void LiveWindowList::watch(const Survey& survey) {
  std::unordered_map<xcb_window_t, std::uint32_t> masks;
  for (const xcb_window_t window : survey.stack.bottomToTop) masks[window] |= clientEvents;
  for (const xcb_window_t window : survey.frames) masks[window] |= clientEvents;
  for (const xcb_window_t window : survey.stack.examined) masks[window] |= searchedEvents;
  masks.erase(display_.root());
  for (const auto& [window, mask] : masks) selectEvents(display_.connection, window, mask);
}

// Looks until what was watched is what was found, then reads the windows.
void LiveWindowList::rebuild() {
  Survey seen = survey();
  bool settled = false;
  for (int round = 0; round < maxSurveys && !settled; ++round) {
    watch(seen);
    Survey again = survey();
    settled = again == seen;
    seen = std::move(again);
  }
  windows_ = visibleWindows(display_, seen.stack);
  stale_ = !settled;
  ++generation_;
}

}  // namespace companion
