// The one Wayland test window of every backend's tests: one xdg-shell
// toplevel with the given app id and title, filled with one colour at
// whatever size the compositor gives it (the asked size when it leaves the
// choice to us). Its pixels are exact, which a toolkit's are not.
//   wayland_test_window [OPTION...] APP_ID TITLE WIDTH HEIGHT RRGGBB|@PICTURE
// @PICTURE: a file of WIDTH x HEIGHT 32-bit words 0x00RRGGBB, rows top to
// bottom, shown from the top left corner instead of the colour.
// Options:
//   --fixed-size        asks the compositor for exactly this size (minimum and maximum)
//   --decorated         asks for the compositor's frame (xdg-decoration, server side)
//   --shadow-margin N   draws N pixels of magenta (no test window's colour) around the
//                       window, outside its window geometry, as a client with
//                       client-side shadows does: tests tell the window from its shadows
//   --ready-when-shown  says "ready" only once the compositor has painted the first frame
//                       (its frame callback), for desktops whose captures show what they
//                       painted; else once the compositor has the frame
// Prints "ready", then "drawn W H" once the compositor has each frame drawn
// at a new size (the first one too); ends when its standard input closes or
// the compositor closes the window.

#include "xdg-decoration-unstable-v1-client-protocol.h"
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
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t shadowColour = 0xFF00FF;

struct Options {
  bool fixedSize = false;
  bool decorated = false;
  bool readyWhenShown = false;
  std::int32_t shadowMargin = 0;
  const char* appId = nullptr;
  const char* title = nullptr;
  std::int32_t width = 0, height = 0;
  const char* colour = nullptr;
};

struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  std::int32_t askedWidth = 0, askedHeight = 0;
  std::int32_t margin = 0;
  std::int32_t width = 0, height = 0;  // from the last configure, 0 = ours to choose
  std::int32_t drawnWidth = 0, drawnHeight = 0;
  std::uint32_t colour = 0;
  std::vector<std::uint32_t> picture;  // askedWidth x askedHeight, or empty
  bool configured = false;
  bool closed = false;
  bool shown = false;        // the compositor painted a frame of ours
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
  } else if (which == zxdg_decoration_manager_v1_interface.name) {
    state->decorations = static_cast<zxdg_decoration_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
  }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

void ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }

const xdg_wm_base_listener wmBaseListener{ping};

void releaseBuffer(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }

const wl_buffer_listener bufferListener{releaseBuffer};

void frameDone(void* data, wl_callback* callback, std::uint32_t) {
  static_cast<State*>(data)->shown = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener frameListener{frameDone};

std::uint32_t pixelAt(const State& state, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  const std::int32_t margin = state.margin;
  if (x < margin || y < margin || x >= width + margin || y >= height + margin) return shadowColour;
  x -= margin;
  y -= margin;
  if (!state.picture.empty() && x < state.askedWidth && y < state.askedHeight)
    return state.picture[std::size_t(y) * std::size_t(state.askedWidth) + std::size_t(x)];
  return state.colour;
}

// The window at width x height and its shadow margin around it, XRGB8888.
bool draw(State& state) {
  const std::int32_t width = state.width > 0 ? state.width : state.askedWidth;
  const std::int32_t height = state.height > 0 ? state.height : state.askedHeight;
  const std::int32_t bufferWidth = width + 2 * state.margin, bufferHeight = height + 2 * state.margin;
  const std::size_t stride = std::size_t(bufferWidth) * 4, size = stride * std::size_t(bufferHeight);
  const int fd = memfd_create("test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return false;
  auto* pixels = static_cast<std::uint32_t*>(memory);
  for (std::int32_t y = 0; y < bufferHeight; ++y) {
    for (std::int32_t x = 0; x < bufferWidth; ++x) {
      pixels[std::size_t(y) * std::size_t(bufferWidth) + std::size_t(x)] =
          0xFF000000u | pixelAt(state, x, y, width, height);
    }
  }
  munmap(memory, size);
  wl_shm_pool* pool = wl_shm_create_pool(state.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, bufferWidth, bufferHeight, static_cast<std::int32_t>(stride),
                                                WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer, &bufferListener, nullptr);
  // Again with the buffer: a geometry outside the (then empty) surface may have been dropped.
  if (state.margin > 0) xdg_surface_set_window_geometry(state.xdgSurface, state.margin, state.margin, width, height);
  wl_surface_attach(state.surface, buffer, 0, 0);
  wl_surface_damage_buffer(state.surface, 0, 0, bufferWidth, bufferHeight);
  if (!state.shown) wl_callback_add_listener(wl_surface_frame(state.surface), &frameListener, &state);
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

bool readPicture(const char* path, State& state) {
  state.picture.resize(std::size_t(state.askedWidth) * std::size_t(state.askedHeight));
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(
      in.read(reinterpret_cast<char*>(state.picture.data()), static_cast<std::streamsize>(state.picture.size() * 4)));
}

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    const std::string option = argv[at];
    if (option == "--fixed-size") {
      options.fixedSize = true;
    } else if (option == "--decorated") {
      options.decorated = true;
    } else if (option == "--ready-when-shown") {
      options.readyWhenShown = true;
    } else if (option == "--shadow-margin" && at + 1 < argc) {
      options.shadowMargin = std::atoi(argv[++at]);
    } else {
      return std::nullopt;
    }
  }
  if (argc - at != 5) return std::nullopt;
  options.appId = argv[at];
  options.title = argv[at + 1];
  options.width = std::atoi(argv[at + 2]);
  options.height = std::atoi(argv[at + 3]);
  options.colour = argv[at + 4];
  return options;
}

// Until the compositor has the newest frame, and has painted one where asked.
bool waitUntilReady(wl_display* display, State& state, bool whenShown) {
  while (!state.configured && wl_display_dispatch(display) >= 0) {
  }
  // The compositor has handled the first frame once this roundtrip is back.
  if (!state.configured || wl_display_roundtrip(display) < 0) return false;
  while (whenShown && !state.shown && !state.closed) {
    if (wl_display_dispatch(display) < 0) return false;
  }
  return !state.closed;
}

void runUntilClosed(wl_display* display, State& state) {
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
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseArguments(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--fixed-size] [--decorated] [--shadow-margin N] [--ready-when-shown] "
                 "APP_ID TITLE WIDTH HEIGHT RRGGBB|@PICTURE\n",
                 argv[0]);
    return 2;
  }
  State state;
  state.askedWidth = options->width;
  state.askedHeight = options->height;
  state.margin = options->shadowMargin;
  if (options->colour[0] == '@') {
    if (!readPicture(options->colour + 1, state)) {
      std::fprintf(stderr, "cannot read the picture %s\n", options->colour + 1);
      return 1;
    }
  } else {
    state.colour = static_cast<std::uint32_t>(std::strtoul(options->colour, nullptr, 16));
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
  if (options->decorated && state.decorations == nullptr) {
    std::fprintf(stderr, "the compositor lacks zxdg_decoration_manager_v1\n");
    return 1;
  }
  xdg_wm_base_add_listener(state.wmBase, &wmBaseListener, nullptr);
  state.surface = wl_compositor_create_surface(state.compositor);
  state.xdgSurface = xdg_wm_base_get_xdg_surface(state.wmBase, state.surface);
  xdg_surface_add_listener(state.xdgSurface, &surfaceListener, &state);
  state.toplevel = xdg_surface_get_toplevel(state.xdgSurface);
  xdg_toplevel_add_listener(state.toplevel, &toplevelListener, &state);
  if (options->decorated) {
    zxdg_toplevel_decoration_v1* decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(state.decorations, state.toplevel);
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  xdg_toplevel_set_app_id(state.toplevel, options->appId);
  xdg_toplevel_set_title(state.toplevel, options->title);
  if (options->fixedSize) {
    // The compositor places the window but does not resize it.
    xdg_toplevel_set_min_size(state.toplevel, options->width, options->height);
    xdg_toplevel_set_max_size(state.toplevel, options->width, options->height);
  }
  if (state.margin > 0) {
    xdg_surface_set_window_geometry(state.xdgSurface, state.margin, state.margin, options->width, options->height);
  }
  wl_surface_commit(state.surface);
  if (!waitUntilReady(display, state, options->readyWhenShown)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  runUntilClosed(display, state);
  xdg_toplevel_destroy(state.toplevel);
  xdg_surface_destroy(state.xdgSurface);
  wl_surface_destroy(state.surface);
  wl_display_disconnect(display);
  return 0;
}
