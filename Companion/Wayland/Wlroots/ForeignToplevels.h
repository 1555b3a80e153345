#pragma once
// The toplevel windows a wlroots compositor reports through
// wlr-foreign-toplevel-management: titles, app ids and which one is active.
// The protocol tells no geometry, process or stacking.

#include "Companion/Desktop/Desktop.h"
#include "Companion/Wayland/Globals.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

SHOTLUX_WAYLAND_PROXY(zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy);
SHOTLUX_WAYLAND_PROXY(zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy);

namespace companion::wlroots {

using wayland::Proxy;

class ForeignToplevels;

struct Toplevel {
  ForeignToplevels* list = nullptr;
  std::int64_t id = 0;  // ours: given when the compositor announces it, kept for its life
  Proxy<zwlr_foreign_toplevel_handle_v1> handle;
  std::string title, appId;
  bool activated = false;
  std::vector<wl_output*> outputs;  // the outputs it is shown on
  bool announced = false;           // its first `done` has come
};

class ForeignToplevels {
 public:
  // Binds the manager; nullptr when the compositor does not offer it.
  static std::unique_ptr<ForeignToplevels> bind(wayland::Globals& globals);
  ForeignToplevels(const ForeignToplevels&) = delete;
  ForeignToplevels& operator=(const ForeignToplevels&) = delete;

  // The announced toplevels: the active one first, then the newest first.
  std::vector<const Toplevel*> frontToBack() const;
  // Grows whenever a toplevel comes, goes or changes.
  std::uint64_t generation() const { return generation_; }

 private:
  ForeignToplevels() = default;
  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle);
  static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*);
  friend struct ToplevelEvents;

  Proxy<zwlr_foreign_toplevel_manager_v1> manager_;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;  // oldest first
  std::int64_t nextId_ = 1;
  std::uint64_t generation_ = 1;
};

}  // namespace companion::wlroots
