#pragma once
// Ownership of Wayland protocol objects: each proxy is destroyed (with the
// request its protocol names for that) when its owner goes out of scope.

#include <wayland-client.h>

#include <memory>

namespace companion::wayland {

// How a proxy of type T ends: specialized once per type, with SHOTLUX_WAYLAND_PROXY.
template <typename T>
struct ProxyEnd;

template <typename T>
struct ProxyDeleter {
  void operator()(T* proxy) const {
    if (proxy != nullptr) ProxyEnd<T>::destroy(proxy);
  }
};

template <typename T>
using Proxy = std::unique_ptr<T, ProxyDeleter<T>>;

}  // namespace companion::wayland

// The generated destroy functions are static inline: they cannot be template
// arguments without giving the owning classes internal linkage.
#define SHOTLUX_WAYLAND_PROXY(type, destroyFunction)             \
  template <>                                                    \
  struct companion::wayland::ProxyEnd<type> {                    \
    static void destroy(type* proxy) { destroyFunction(proxy); } \
  }

SHOTLUX_WAYLAND_PROXY(wl_registry, wl_registry_destroy);
SHOTLUX_WAYLAND_PROXY(wl_shm, wl_shm_destroy);
SHOTLUX_WAYLAND_PROXY(wl_shm_pool, wl_shm_pool_destroy);
SHOTLUX_WAYLAND_PROXY(wl_buffer, wl_buffer_destroy);
