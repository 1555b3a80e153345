#pragma once
// The toplevel windows a compositor lists through ext-foreign-toplevel-list:
// title, app id and the compositor's own stable identifier, which capture
// sources and other programs (sway's IPC) name them by. No geometry, focus,
// process or stacking.

#include "Companion/Wayland/Globals.h"

#include "ext-foreign-toplevel-list-v1-client-protocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

SHOTLUX_WAYLAND_PROXY(ext_foreign_toplevel_list_v1, ext_foreign_toplevel_list_v1_destroy);
SHOTLUX_WAYLAND_PROXY(ext_foreign_toplevel_handle_v1, ext_foreign_toplevel_handle_v1_destroy);

namespace companion::wayland {

class ExtToplevels;

struct ExtToplevel {
  ExtToplevels* list = nullptr;
  std::int64_t id = 0;  // ours: given when the compositor announces it, kept for its life
  Proxy<ext_foreign_toplevel_handle_v1> handle;
  std::string identifier;  // the compositor's
  std::string title, appId;
  bool announced = false;  // its first `done` has come
};

class ExtToplevels {
 public:
  // Binds the list; nullptr when the compositor does not offer it.
  static std::unique_ptr<ExtToplevels> bind(Globals& globals);
  ExtToplevels(const ExtToplevels&) = delete;
  ExtToplevels& operator=(const ExtToplevels&) = delete;

  // The announced toplevels, newest first.
  std::vector<const ExtToplevel*> newestFirst() const;
  const ExtToplevel* withIdentifier(std::string_view identifier) const;
  // Grows whenever a toplevel comes, goes or changes.
  std::uint64_t generation() const { return generation_; }

 private:
  ExtToplevels() = default;
  static void onToplevel(void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle);
  static void onFinished(void* data, ext_foreign_toplevel_list_v1*);
  friend struct ExtToplevelEvents;

  Proxy<ext_foreign_toplevel_list_v1> list_;
  std::vector<std::unique_ptr<ExtToplevel>> toplevels_;  // oldest first
  std::int64_t nextId_ = 1;
  std::uint64_t generation_ = 1;
};

}  // namespace companion::wayland
