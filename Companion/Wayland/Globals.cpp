/*
 * Keeps a list of the compositor's globals in step with the registry's add and remove events. The
 * fetch installs the listener and then does one roundtrip, whose answer arrives after the initial
 * announcements; later changes come in through any dispatch on the same connection.
 */
#include "Companion/Wayland/Globals.h"

#include <algorithm>

namespace companion::wayland {

platform::Result<std::unique_ptr<Globals>> Globals::fetch(Connection& connection, Deadline deadline) {
  static const wl_registry_listener listener{&Globals::added, &Globals::removed};
  std::unique_ptr<Globals> globals(new Globals);
  globals->registry_.reset(wl_display_get_registry(connection.display()));
  if (!globals->registry_) return platform::failure("cannot ask the Wayland compositor for its globals");
  wl_registry_add_listener(globals->registry_.get(), &listener, globals.get());
  TRY(connection.roundtrip(deadline));
  return globals;
}

// Gives the first match in order of announcement. The pointer leads into the vector, so the next
// global added or removed may invalidate it.
const Global* Globals::find(std::string_view interface) const {
  const auto found = std::find_if(globals_.begin(), globals_.end(),
                                  [&](const Global& global) { return global.interface == interface; });
  return found != globals_.end() ? &*found : nullptr;
}

void Globals::added(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* self = static_cast<Globals*>(data);
  self->globals_.push_back({name, interface, version});
  if (self->onAdded) self->onAdded(self->globals_.back());
}

void Globals::removed(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<Globals*>(data);
  // Matched by the registry's number, since several globals can share one interface, as outputs
  // do.
  std::erase_if(self->globals_, [&](const Global& global) { return global.name == name; });
  if (self->onRemoved) self->onRemoved(name);
}

platform::Result<std::vector<std::string>> probeGlobals(const std::string& display, platform::Deadline deadline) {
  TRY_ASSIGN(const auto connection, Connection::open(display));
  // Declared after the connection and so destroyed before it, while the display is still open.
  TRY_ASSIGN(const auto globals, Globals::fetch(*connection, deadline));
  std::vector<std::string> names;
  for (const Global& global : globals->all()) names.push_back(global.interface);
  return names;
}

}  // namespace companion::wayland
