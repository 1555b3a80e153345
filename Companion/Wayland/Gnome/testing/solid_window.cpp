// A Wayland test window for the GNOME Shell tests: one xdg-shell toplevel
// filled with a solid colour, with a given app id, title and size, drawn
// with wl_shm. Around the window it draws a margin of another colour that
// it declares outside its window geometry, as a client with client-side
// shadows does, so that tests can tell the window from its shadows.
//
//   solid_window APP_ID TITLE WIDTH HEIGHT RRGGBB
//
// Prints "ready" once the compositor has shown the first frame, then runs
// until standard input closes or the compositor closes the window.

#include "xdg-shell-client-protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int margin = 12;                        // the "shadow" around the window
constexpr std::uint32_t marginColour = 0xff00ff;  // magenta, which no test window uses

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  bool configured = false;
  bool closed = false;
  bool shown = false;
};

void onPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener = {onPing};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* client = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    client->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    client->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(client->wmBase, &wmBaseListener, client);
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {onSurfaceConfigure};

void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void onToplevelClose(void* data, xdg_toplevel*) { static_cast<Client*>(data)->closed = true; }
void onToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener = {onToplevelConfigure, onToplevelClose, onToplevelBounds,
                                                onToplevelCapabilities};

void onFrameDone(void* data, wl_callback* callback, std::uint32_t) {
  static_cast<Client*>(data)->shown = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener frameListener = {onFrameDone};

// A buffer of the window and its margin, XRGB8888 (blue first in memory).
wl_buffer* paint(wl_shm* shm, int width, int height, std::uint32_t colour) {
  const int stride = width * 4;
  const int size = stride * height;
  const int fd = memfd_create("solid_window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) return nullptr;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* pixels = static_cast<std::uint32_t*>(mapped);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inside = x >= margin && y >= margin && x < width - margin && y < height - margin;
      pixels[y * width + x] = inside ? colour : marginColour;
    }
  }
  munmap(mapped, static_cast<std::size_t>(size));
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: solid_window APP_ID TITLE WIDTH HEIGHT RRGGBB\n");
    return 2;
  }
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const auto colour = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::perror("solid_window: cannot connect to the Wayland display");
    return 1;
  }
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &client);
  wl_display_roundtrip(display);
  if (client.compositor == nullptr || client.shm == nullptr || client.wmBase == nullptr) {
    std::fprintf(stderr, "solid_window: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  wl_surface* surface = wl_compositor_create_surface(client.compositor);
  xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(client.wmBase, surface);
  xdg_surface_add_listener(shellSurface, &surfaceListener, &client);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, &client);
  xdg_toplevel_set_app_id(toplevel, argv[1]);
  xdg_toplevel_set_title(toplevel, argv[2]);
  xdg_surface_set_window_geometry(shellSurface, margin, margin, width, height);
  wl_surface_commit(surface);
  while (!client.configured && wl_display_dispatch(display) >= 0) {
  }
  wl_buffer* buffer = paint(client.shm, width + 2 * margin, height + 2 * margin, colour);
  if (buffer == nullptr) {
    std::perror("solid_window: cannot make a buffer");
    return 1;
  }
  // Again with the buffer: a geometry outside the (then empty) surface may have been dropped.
  xdg_surface_set_window_geometry(shellSurface, margin, margin, width, height);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width + 2 * margin, height + 2 * margin);
  wl_callback_add_listener(wl_surface_frame(surface), &frameListener, &client);
  wl_surface_commit(surface);
  while (!client.shown && wl_display_dispatch(display) >= 0) {
  }
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd watched[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (!client.closed) {
    wl_display_flush(display);
    if (poll(watched, 2, -1) < 0) break;
    if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
      char ignored[64];
      if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
    }
    if ((watched[0].revents & POLLIN) != 0 && wl_display_dispatch(display) < 0) break;
    if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) break;
  }
  xdg_toplevel_destroy(toplevel);
  xdg_surface_destroy(shellSurface);
  wl_surface_destroy(surface);
  wl_buffer_destroy(buffer);
  wl_display_disconnect(display);
  return 0;
}
