// A Wayland test window of one solid colour: wl_shm + xdg-shell, and with
// "decorated" KWin's title bar and shadow around it (xdg-decoration).
//   solid_window APP_ID TITLE WIDTH HEIGHT RRGGBB [decorated]
// Prints "ready" on standard output once the compositor has its first frame,
// then stays until killed. Its pixels are exact, which a toolkit's are not.

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Handed to the listeners as their user data. The pointers stay null for whatever the compositor
// does not offer, and main checks them after the first roundtrip.
struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;
  bool configured = false;
};

// A compositor may treat a client that leaves pings unanswered as hung, so this has to work for as
// long as the window is up.
void ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener = {ping};

// Called once for each global the compositor announces; those not matched by interface name are
// ignored. The wm_base listener is added right after binding, before any ping can be dispatched.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    state->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    state->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(state->wmBase, &wmBaseListener, state);
  } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
    state->decorations = static_cast<zxdg_decoration_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

// xdg-shell wants the configure acknowledged before a buffer is committed. Setting the flag ends
// the waiting loop in main, which only then draws.
void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<State*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

// The suggested size is ignored, as main draws the size given on the command line.
void toplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
// wm_base is bound at version 1, so the last two events, which belong to later versions, do not
// arrive; the entries just fill the struct.
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds, toplevelCapabilities};

// Four bytes a pixel and rows without padding: 200 by 100 gives a stride of 800 and a size of
// 80000 bytes. Returns null when the memory cannot be made or mapped.
wl_buffer* solidBuffer(wl_shm* shm, int width, int height, std::uint32_t rgb) {
  const std::size_t size = std::size_t(width) * height * 4;
  const int fd = memfd_create("solid-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(memory);
  for (std::size_t i = 0; i < size / 4; ++i) pixels[i] = 0xFF000000u | rgb;  // XRGB8888 in native order
  munmap(memory, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive in the compositor, so the pool, the mapping and the
  // descriptor can all go before the buffer is used.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Standard output is fully buffered when it is a pipe; without the flush a parent waiting for the
// line would not see it.
void frameDone(void*, wl_callback*, std::uint32_t) {
  std::puts("ready");
  std::fflush(stdout);
}
const wl_callback_listener frameListener = {frameDone};

}  // namespace

int main(int argc, char** argv) {
  // A seventh argument is accepted only if it is exactly "decorated"; anything else ends in the
  // usage message and status 2.
  const bool decorated = argc == 7 && std::strcmp(argv[6], "decorated") == 0;
  if (argc != 6 && !decorated) {
    std::fprintf(stderr, "usage: %s APP_ID TITLE WIDTH HEIGHT RRGGBB [decorated]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const auto rgb = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  State state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &state);
  // The registry announces its globals before this roundtrip returns, so a pointer still null
  // afterwards means the compositor lacks that interface.
  wl_display_roundtrip(display);
  if (!state.compositor || !state.shm || !state.wmBase) return 1;

  wl_surface* surface = wl_compositor_create_surface(state.compositor);
  xdg_surface* shell = xdg_wm_base_get_xdg_surface(state.wmBase, surface);
  xdg_surface_add_listener(shell, &surfaceListener, &state);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, &state);
  if (decorated) {
    // Only a decorated window needs this interface, so its absence is an error here and not in the
    // check above.
    if (state.decorations == nullptr) return 1;
    zxdg_toplevel_decoration_v1* decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(state.decorations, toplevel);
    // Asked for before the first commit, since the decoration has to be set up before the surface
    // gets a buffer.
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  xdg_toplevel_set_app_id(toplevel, argv[1]);
  xdg_toplevel_set_title(toplevel, argv[2]);
  // A fixed size, so that the compositor places the window but does not resize it.
  xdg_toplevel_set_min_size(toplevel, width, height);
  xdg_toplevel_set_max_size(toplevel, width, height);
  // This commit carries no buffer on purpose: it asks for the first configure, and attaching a
  // buffer before that is a protocol error.
  wl_surface_commit(surface);
  while (!state.configured) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  wl_buffer* buffer = solidBuffer(state.shm, width, height, rgb);
  if (buffer == nullptr) return 1;
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  // The frame request is part of the state that the next commit applies, so it must come before
  // that commit to report on this buffer.
  wl_callback_add_listener(wl_surface_frame(surface), &frameListener, nullptr);
  wl_surface_commit(surface);
  // Keeps answering pings and close requests; ends only when the connection fails, while a close
  // exits from toplevelClose.
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
