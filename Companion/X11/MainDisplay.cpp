#include "Companion/X11/MainDisplay.h"

#include "Companion/X11/WindowList.h"
#include "Companion/X11/Xcb.h"

#include <xcb/randr.h>

#include <optional>
#include <vector>

namespace companion {
namespace {

std::optional<Rect> crtcArea(xcb_connection_t* connection, xcb_randr_crtc_t crtc, xcb_timestamp_t timestamp) {
  if (crtc == XCB_NONE) return std::nullopt;
  auto info = xcb::reply(connection, xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(connection, crtc, timestamp));
  if (!info || info->mode == XCB_NONE || info->width == 0 || info->height == 0) return std::nullopt;
  return Rect{info->x, info->y, info->width, info->height};
}

std::optional<Rect> outputArea(const DisplayContext& display) {
  xcb_connection_t* connection = display.connection;
  const auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, display.root());
  const auto primaryCookie = xcb_randr_get_output_primary(connection, display.root());
  auto resources = xcb::reply(connection, xcb_randr_get_screen_resources_current_reply, resourcesCookie);
  auto primary = xcb::reply(connection, xcb_randr_get_output_primary_reply, primaryCookie);
  if (!resources) return std::nullopt;
  const xcb_timestamp_t timestamp = resources->config_timestamp;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());

  // The primary first, then every output in the server's order.
  std::vector<xcb_randr_output_t> candidates;
  if (primary && primary->output != XCB_NONE) candidates.push_back(primary->output);
  for (int i = 0; i < outputCount; ++i) candidates.push_back(outputs[i]);
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  for (const xcb_randr_output_t output : candidates) {
    cookies.push_back(xcb_randr_get_output_info(connection, output, timestamp));
  }
  std::vector<xcb_randr_crtc_t> crtcs;
  for (const auto& cookie : cookies) {
    auto info = xcb::reply(connection, xcb_randr_get_output_info_reply, cookie);
    const bool active = info && info->connection == XCB_RANDR_CONNECTION_CONNECTED && info->crtc != XCB_NONE;
    crtcs.push_back(active ? info->crtc : XCB_NONE);
  }
  for (const xcb_randr_crtc_t crtc : crtcs) {
    if (auto area = crtcArea(connection, crtc, timestamp)) return area;
  }
  return std::nullopt;
}

}  // namespace

Rect mainDisplayArea(const DisplayContext& display) {
  const Rect screen = screenRect(display);
  if (display.extensions.randr) {
    if (auto area = outputArea(display)) {
      const Rect visible = intersection(*area, screen);
      if (!visible.empty()) return visible;
    }
  }
  return screen;
}

}  // namespace companion
