#pragma once
// The globals a compositor advertises, kept up to date as it adds and removes them.

#include "Companion/Wayland/Connection.h"
#include "Companion/Wayland/Proxy.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companion::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class Globals {
 public:
  // Asks for the registry and waits for the first full announcement.
  static platform::Result<std::unique_ptr<Globals>> fetch(Connection& connection, Deadline deadline);
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  const std::vector<Global>& all() const { return globals_; }
  const Global* find(std::string_view interface) const;

  // Binds the global at min(its version, `maxVersion`).
  template <typename T>
  T* bind(const Global& global, const wl_interface* interface, std::uint32_t maxVersion) const {
    return static_cast<T*>(
        wl_registry_bind(registry_.get(), global.name, interface, std::min(global.version, maxVersion)));
  }

  // Told of globals added or removed after the first announcement.
  std::function<void(const Global&)> onAdded;
  std::function<void(std::uint32_t name)> onRemoved;

 private:
  Globals() = default;
  static void added(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version);
  static void removed(void* data, wl_registry*, std::uint32_t name);

  Proxy<wl_registry> registry_;
  std::vector<Global> globals_;
};

// The interface names the compositor on `display` advertises, from one
// registry roundtrip within `deadline`; fails when it cannot be asked.
platform::Result<std::vector<std::string>> probeGlobals(const std::string& display, platform::Deadline deadline);

}  // namespace companion::wayland
