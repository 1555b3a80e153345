// A stand-in for Hyprland's Wayland side in tests: a Wayland server that
// offers wl_shm, one wl_output, wlr-screencopy of that output and
// hyprland_toplevel_export_manager_v1, and exports the windows named on the
// command line, each filled with its colour but for its top four rows, which
// are white (so that a test sees which way up it came). The output, of the
// size and colour `screen:` names, shows the same way.
//
//   fake_toplevel_export SOCKET screen:WIDTH:HEIGHT:RRGGBB HANDLE:WIDTH:HEIGHT:RRGGBB[:flipped]...
//
// "flipped" stores the window bottom row first and says so with the y_invert
// flag. An unknown handle's export fails. The socket is made in
// XDG_RUNTIME_DIR; prints "ready" once it accepts clients and runs until
// standard input closes.

#include "hyprland-toplevel-export-v1-server-protocol.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"

#include <unistd.h>
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr std::uint32_t white = 0xffffff;
constexpr std::uint32_t bandRows = 4;

struct Toplevel {
  std::uint32_t width = 0, height = 0, colour = 0;
  bool flipped = false;
};

std::map<std::int32_t, Toplevel> toplevels;
Toplevel screen{64, 48, 0x000000, false};

// Paints `toplevel` into `buffer`; false when the buffer does not fit it.
bool paint(const Toplevel& toplevel, wl_resource* buffer) {
  wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
  if (shm == nullptr || static_cast<std::uint32_t>(wl_shm_buffer_get_width(shm)) != toplevel.width ||
      static_cast<std::uint32_t>(wl_shm_buffer_get_height(shm)) != toplevel.height) {
    return false;
  }
  const auto stride = static_cast<std::size_t>(wl_shm_buffer_get_stride(shm));
  wl_shm_buffer_begin_access(shm);
  auto* data = static_cast<std::uint8_t*>(wl_shm_buffer_get_data(shm));
  for (std::uint32_t row = 0; row < toplevel.height; ++row) {
    const std::uint32_t seen = toplevel.flipped ? toplevel.height - 1 - row : row;
    auto* pixels = reinterpret_cast<std::uint32_t*>(data + row * stride);
    for (std::uint32_t x = 0; x < toplevel.width; ++x) pixels[x] = seen < bandRows ? white : toplevel.colour;
  }
  wl_shm_buffer_end_access(shm);
  return true;
}

void copyFrame(wl_client*, wl_resource* frame, wl_resource* buffer, std::int32_t) {
  const auto* toplevel = static_cast<const Toplevel*>(wl_resource_get_user_data(frame));
  if (!paint(*toplevel, buffer)) {
    hyprland_toplevel_export_frame_v1_send_failed(frame);
    return;
  }
  hyprland_toplevel_export_frame_v1_send_flags(
      frame, toplevel->flipped ? HYPRLAND_TOPLEVEL_EXPORT_FRAME_V1_FLAGS_Y_INVERT : 0);
  hyprland_toplevel_export_frame_v1_send_ready(frame, 0, 0, 0);
}

void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

const struct hyprland_toplevel_export_frame_v1_interface frameImplementation = {copyFrame, destroyResource};

void captureToplevel(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t, std::int32_t handle) {
  wl_resource* frame =
      wl_resource_create(client, &hyprland_toplevel_export_frame_v1_interface, wl_resource_get_version(manager), id);
  const auto found = toplevels.find(handle);
  wl_resource_set_implementation(frame, &frameImplementation, found != toplevels.end() ? &found->second : nullptr,
                                 nullptr);
  if (found == toplevels.end()) {
    hyprland_toplevel_export_frame_v1_send_failed(frame);
    return;
  }
  const Toplevel& toplevel = found->second;
  hyprland_toplevel_export_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888, toplevel.width, toplevel.height,
                                                toplevel.width * 4);
  hyprland_toplevel_export_frame_v1_send_buffer_done(frame);
}

const struct hyprland_toplevel_export_manager_v1_interface managerImplementation = {captureToplevel, destroyResource};

void bindManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &hyprland_toplevel_export_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &managerImplementation, nullptr, nullptr);
}

void copyScreen(wl_client*, wl_resource* frame, wl_resource* buffer) {
  if (!paint(screen, buffer)) {
    zwlr_screencopy_frame_v1_send_failed(frame);
    return;
  }
  zwlr_screencopy_frame_v1_send_flags(frame, 0);
  zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
}

void copyScreenWithDamage(wl_client* client, wl_resource* frame, wl_resource* buffer) {
  copyScreen(client, frame, buffer);
}

const struct zwlr_screencopy_frame_v1_interface screencopyFrameImplementation = {copyScreen, destroyResource,
                                                                                 copyScreenWithDamage};

void captureOutput(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t, wl_resource*) {
  wl_resource* frame =
      wl_resource_create(client, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(frame, &screencopyFrameImplementation, nullptr, nullptr);
  zwlr_screencopy_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888, screen.width, screen.height, screen.width * 4);
  if (wl_resource_get_version(frame) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) {
    zwlr_screencopy_frame_v1_send_buffer_done(frame);
  }
}

void captureOutputRegion(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t cursor,
                         wl_resource* output, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  captureOutput(client, manager, id, cursor, output);  // the tests ask for whole outputs only
}

const struct zwlr_screencopy_manager_v1_interface screencopyImplementation = {captureOutput, captureOutputRegion,
                                                                              destroyResource};

void bindScreencopy(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &screencopyImplementation, nullptr, nullptr);
}

void releaseOutput(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface outputImplementation = {releaseOutput};

void bindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* output = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(output, &outputImplementation, nullptr, nullptr);
  wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "shotlux", "stand-in",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, static_cast<std::int32_t>(screen.width),
                      static_cast<std::int32_t>(screen.height), 60000);
  if (version >= WL_OUTPUT_NAME_SINCE_VERSION) wl_output_send_name(output, "FAKE-1");
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(output);
}

int endOnClosedInput(int fd, std::uint32_t, void* display) {
  char ignored[64];
  if (read(fd, ignored, sizeof ignored) <= 0) wl_display_terminate(static_cast<wl_display*>(display));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: fake_toplevel_export SOCKET [screen:WIDTH:HEIGHT:RRGGBB] HANDLE:WIDTH:HEIGHT:RRGGBB[:flipped]...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::stringstream fields(argv[i]);
    std::string handle, width, height, colour, flipped;
    std::getline(fields, handle, ':');
    std::getline(fields, width, ':');
    std::getline(fields, height, ':');
    std::getline(fields, colour, ':');
    std::getline(fields, flipped, ':');
    const Toplevel toplevel{static_cast<std::uint32_t>(std::stoul(width)),
                            static_cast<std::uint32_t>(std::stoul(height)),
                            static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16)), flipped == "flipped"};
    if (handle == "screen") {
      screen = toplevel;
    } else {
      toplevels[static_cast<std::int32_t>(std::stoul(handle, nullptr, 0))] = toplevel;
    }
  }
  wl_display* display = wl_display_create();
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0 || wl_display_init_shm(display) != 0 ||
      wl_global_create(display, &hyprland_toplevel_export_manager_v1_interface, 1, nullptr, bindManager) == nullptr ||
      wl_global_create(display, &wl_output_interface, 4, nullptr, bindOutput) == nullptr ||
      wl_global_create(display, &zwlr_screencopy_manager_v1_interface, 3, nullptr, bindScreencopy) == nullptr) {
    std::fprintf(stderr, "fake_toplevel_export: cannot serve %s\n", argv[1]);
    return 1;
  }
  wl_event_loop_add_fd(wl_display_get_event_loop(display), STDIN_FILENO, WL_EVENT_READABLE, endOnClosedInput, display);
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  wl_display_destroy_clients(display);
  wl_display_destroy(display);
  return 0;
}
