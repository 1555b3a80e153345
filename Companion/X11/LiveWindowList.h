#pragma once
// The window list kept in memory between requests: the server reports every
// change that could alter it as an event (the focus too), and the list is
// looked up afresh only after such an event since the last look.

#include "Companion/X11/DisplayContext.h"
#include "Companion/X11/WindowList.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace companion {

class LiveWindowList {
 public:
  // Starts watching the root window.
  explicit LiveWindowList(const DisplayContext& display);

  // Reads every event waiting on the connection, noting any that could change the list.
  void takeEvents();

  // What visibleWindows() would return now. When nothing has changed it
  // comes from memory, without a round trip to the server.
  // processName is current where it is what the window is listed under
  // (windows without a class).
  const std::vector<WindowInfo>& windows();

  // Grows with every fresh look, so that a caller may keep what it derives
  // from windows() until this changes.
  std::uint64_t generation() const { return generation_; }

 private:
  struct Survey;

  bool unchanged();
  void rebuild();
  Survey survey() const;
  void watch(const Survey& survey);
  bool matters(const xcb_generic_event_t& event) const;

  const DisplayContext& display_;
  bool stale_ = true;
  std::uint64_t generation_ = 0;
  std::vector<WindowInfo> windows_;
};

}  // namespace companion
