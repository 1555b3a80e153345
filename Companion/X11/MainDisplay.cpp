#include "Companion/X11/MainDisplay.h"

#include "Companion/X11/WindowList.h"
#include "Companion/X11/Xcb.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <optional>
#include <vector>

namespace companion {
namespace {

std::optional<Rect> crtcArea(xcb_connection_t* connection, xcb_randr_crtc_t crtc, xcb_timestamp_t timestamp) {
  if (crtc == XCB_NONE) return std::nullopt;
  auto info =
      xcb::reply(connection, xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(connection, crtc, timestamp));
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

std::optional<Rect> primaryMonitor(const DisplayContext& display) {
  auto monitors = xcb::reply(display.connection, xcb_randr_get_monitors_reply,
                             xcb_randr_get_monitors(display.connection, display.root(), 1));
  if (!monitors) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->primary && it.data->width > 0 && it.data->height > 0) {
      return Rect{it.data->x, it.data->y, it.data->width, it.data->height};
    }
  }
  return std::nullopt;
}

std::optional<Rect> firstXineramaScreen(const DisplayContext& display) {
  auto screens =
      xcb::reply(display.connection, xcb_xinerama_query_screens_reply, xcb_xinerama_query_screens(display.connection));
  if (!screens || xcb_xinerama_query_screens_screen_info_length(screens.get()) < 1) return std::nullopt;
  const xcb_xinerama_screen_info_t& first = *xcb_xinerama_query_screens_screen_info(screens.get());
  return Rect{first.x_org, first.y_org, first.width, first.height};
}

}  // namespace

Rect mainDisplayArea(const DisplayContext& display) {
  const Rect screen = screenRect(display);
  const auto visible = [&](const std::optional<Rect>& area) { return area ? intersection(*area, screen) : Rect{}; };
  if (display.extensions.randrMonitors) {
    if (const Rect area = visible(primaryMonitor(display)); !area.empty()) return area;
  }
  if (display.extensions.randr) {
    if (const Rect area = visible(outputArea(display)); !area.empty()) return area;
  }
  if (display.extensions.xinerama) {
    if (const Rect area = visible(firstXineramaScreen(display)); !area.empty()) return area;
  }
  return screen;
}

}  // namespace companion
