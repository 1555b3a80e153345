// A test window for a Wayland compositor: one xdg-shell toplevel with the
// given app id and title, filled with one colour at whatever size the
// compositor gives it (the asked size when it leaves the choice to us).
//   wayland_test_window APP_ID TITLE WIDTH HEIGHT RRGGBB|@PICTURE
// @PICTURE: a file of WIDTH x HEIGHT 32-bit words 0x00RRGGBB, rows top to
// bottom, shown from the top left corner instead of the colour.
// Prints "ready" once the compositor has the first frame, and "drawn W H"
// once it has each frame drawn at a new size (the first one too); ends when
// its standard input closes or the compositor closes the window.

#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  std::int32_t askedWidth = 0, askedHeight = 0;
  std::int32_t width = 0, height = 0;  // from the last configure, 0 = ours to choose
  std::int32_t drawnWidth = 0, drawnHeight = 0;
  std::uint32_t colour = 0;
  std::vector<std::uint32_t> picture;  // askedWidth x askedHeight, or empty
  bool configured = false;
  bool closed = false;
  bool drawnUntold = false;  // a frame at a new size that the compositor may not have yet
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* state = static_cast<State*>(data);
  const std::string which = interface;
  if (which == wl_compositor_interface.name) {
    state->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (which == wl_shm_interface.name) {
    state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (which == xdg_wm_base_interface.name) {
    state->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

void ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }

const xdg_wm_base_listener wmBaseListener{ping};

void releaseBuffer(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }

const wl_buffer_listener bufferListener{releaseBuffer};

bool draw(State& state) {
  const std::int32_t width = state.width > 0 ? state.width : state.askedWidth;
  const std::int32_t height = state.height > 0 ? state.height : state.askedHeight;
  const std::size_t stride = std::size_t(width) * 4, size = stride * std::size_t(height);
  const int fd = memfd_create("test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return false;
  auto* pixels = static_cast<std::uint32_t*>(memory);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const bool inPicture = !state.picture.empty() && x < state.askedWidth && y < state.askedHeight;
      const std::uint32_t colour =
          inPicture ? state.picture[std::size_t(y) * std::size_t(state.askedWidth) + std::size_t(x)] : state.colour;
      pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 0xFF000000u | colour;
    }
  }
  munmap(memory, size);
  wl_shm_pool* pool = wl_shm_create_pool(state.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer, &bufferListener, nullptr);
  wl_surface_attach(state.surface, buffer, 0, 0);
  wl_surface_damage_buffer(state.surface, 0, 0, width, height);
  wl_surface_commit(state.surface);
  state.drawnWidth = width;
  state.drawnHeight = height;
  state.drawnUntold = true;
  return true;
}

void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* state = static_cast<State*>(data);
  xdg_surface_ack_configure(surface, serial);
  const std::int32_t width = state->width > 0 ? state->width : state->askedWidth;
  const std::int32_t height = state->height > 0 ? state->height : state->askedHeight;
  if (!state->configured || width != state->drawnWidth || height != state->drawnHeight) {
    if (!draw(*state)) state->closed = true;
  } else {
    wl_surface_commit(state->surface);
  }
  state->configured = true;
}

const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  auto* state = static_cast<State*>(data);
  state->width = width;
  state->height = height;
}

void toplevelClose(void* data, xdg_toplevel*) { static_cast<State*>(data)->closed = true; }

void configureBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}

void capabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, configureBounds, capabilities};

std::uint32_t parseColour(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)); }

bool readPicture(const char* path, State& state) {
  state.picture.resize(std::size_t(state.askedWidth) * std::size_t(state.askedHeight));
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(
      in.read(reinterpret_cast<char*>(state.picture.data()), static_cast<std::streamsize>(state.picture.size() * 4)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s APP_ID TITLE WIDTH HEIGHT RRGGBB\n", argv[0]);
    return 2;
  }
  State state;
  state.askedWidth = std::atoi(argv[3]);
  state.askedHeight = std::atoi(argv[4]);
  if (argv[5][0] == '@') {
    if (!readPicture(argv[5] + 1, state)) {
      std::fprintf(stderr, "cannot read the picture %s\n", argv[5] + 1);
      return 1;
    }
  } else {
    state.colour = parseColour(argv[5]);
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::perror("wl_display_connect");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &state);
  wl_display_roundtrip(display);
  if (state.compositor == nullptr || state.shm == nullptr || state.wmBase == nullptr) {
    std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  xdg_wm_base_add_listener(state.wmBase, &wmBaseListener, nullptr);
  state.surface = wl_compositor_create_surface(state.compositor);
  state.xdgSurface = xdg_wm_base_get_xdg_surface(state.wmBase, state.surface);
  xdg_surface_add_listener(state.xdgSurface, &surfaceListener, &state);
  state.toplevel = xdg_surface_get_toplevel(state.xdgSurface);
  xdg_toplevel_add_listener(state.toplevel, &toplevelListener, &state);
  xdg_toplevel_set_app_id(state.toplevel, argv[1]);
  xdg_toplevel_set_title(state.toplevel, argv[2]);
  wl_surface_commit(state.surface);
  while (!state.configured && wl_display_dispatch(display) >= 0) {
  }
  // The compositor has handled the first frame once this roundtrip is back.
  if (!state.configured || wl_display_roundtrip(display) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (!state.closed) {
    if (state.drawnUntold) {
      // Told once the compositor has the frame: this roundtrip comes back after it.
      state.drawnUntold = false;
      if (wl_display_roundtrip(display) < 0) break;
      std::printf("drawn %d %d\n", state.drawnWidth, state.drawnHeight);
      std::fflush(stdout);
      continue;
    }
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) break;
    } else {
      wl_display_cancel_read(display);
    }
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    if (wl_display_dispatch_pending(display) < 0) break;
    if (fds[1].revents != 0) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  xdg_toplevel_destroy(state.toplevel);
  xdg_surface_destroy(state.xdgSurface);
  wl_surface_destroy(state.surface);
  wl_display_disconnect(display);
  return 0;
}
