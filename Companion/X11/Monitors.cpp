#include "Companion/X11/Monitors.h"

#include "Companion/X11/WindowList.h"
#include "Companion/X11/Xcb.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace companion {
namespace {

// The areas of the active outputs' CRTCs: the primary output's first, then
// every output's in the server's order (an area may come twice).
std::vector<Rect> outputAreas(const DisplayContext& display) {
  xcb_connection_t* connection = display.connection;
  const auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, display.root());
  const auto primaryCookie = xcb_randr_get_output_primary(connection, display.root());
  auto resources = xcb::reply(connection, xcb_randr_get_screen_resources_current_reply, resourcesCookie);
  auto primary = xcb::reply(connection, xcb_randr_get_output_primary_reply, primaryCookie);
  if (!resources) return {};
  const xcb_timestamp_t timestamp = resources->config_timestamp;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());

  std::vector<xcb_randr_output_t> candidates;
  if (primary && primary->output != XCB_NONE) candidates.push_back(primary->output);
  for (int i = 0; i < outputCount; ++i) candidates.push_back(outputs[i]);
  std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
  for (const xcb_randr_output_t output : candidates) {
    outputCookies.push_back(xcb_randr_get_output_info(connection, output, timestamp));
  }
  std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies;
  for (const auto& cookie : outputCookies) {
    auto info = xcb::reply(connection, xcb_randr_get_output_info_reply, cookie);
    if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED && info->crtc != XCB_NONE) {
      crtcCookies.push_back(xcb_randr_get_crtc_info(connection, info->crtc, timestamp));
    }
  }
  std::vector<Rect> areas;
  for (const auto& cookie : crtcCookies) {
    auto info = xcb::reply(connection, xcb_randr_get_crtc_info_reply, cookie);
    if (info && info->mode != XCB_NONE && info->width > 0 && info->height > 0) {
      areas.push_back(Rect{info->x, info->y, info->width, info->height});
    }
  }
  return areas;
}

struct RandrMonitors {
  std::vector<Rect> areas;
  std::optional<Rect> primary;
};

xcb_randr_get_monitors_cookie_t requestMonitors(const DisplayContext& display) {
  return xcb_randr_get_monitors(display.connection, display.root(), 1);
}

RandrMonitors collectMonitors(const DisplayContext& display, xcb_randr_get_monitors_cookie_t cookie) {
  RandrMonitors found;
  auto monitors = xcb::reply(display.connection, xcb_randr_get_monitors_reply, cookie);
  if (!monitors) return found;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->width == 0 || it.data->height == 0) continue;
    const Rect area{it.data->x, it.data->y, it.data->width, it.data->height};
    found.areas.push_back(area);
    if (it.data->primary && !found.primary) found.primary = area;
  }
  return found;
}

std::vector<Rect> xineramaScreens(const DisplayContext& display) {
  auto screens =
      xcb::reply(display.connection, xcb_xinerama_query_screens_reply, xcb_xinerama_query_screens(display.connection));
  if (!screens) return {};
  const xcb_xinerama_screen_info_t* info = xcb_xinerama_query_screens_screen_info(screens.get());
  std::vector<Rect> areas;
  for (int i = 0; i < xcb_xinerama_query_screens_screen_info_length(screens.get()); ++i) {
    areas.push_back(Rect{info[i].x_org, info[i].y_org, info[i].width, info[i].height});
  }
  return areas;
}

// The parts of `areas` on the screen, in their order.
std::vector<Rect> visibleParts(const std::vector<Rect>& areas, const Rect& screen) {
  std::vector<Rect> visible;
  for (const Rect& area : areas) {
    if (const Rect part = intersection(area, screen); !part.empty()) visible.push_back(part);
  }
  return visible;
}

}  // namespace

Rect mainDisplayArea(const DisplayContext& display) {
  std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
  if (display.extensions.randrMonitors) monitorsCookie = requestMonitors(display);
  const Rect screen = screenRect(display);
  const auto visible = [&](const std::optional<Rect>& area) { return area ? intersection(*area, screen) : Rect{}; };
  if (monitorsCookie) {
    if (const Rect area = visible(collectMonitors(display, *monitorsCookie).primary); !area.empty()) return area;
  }
  if (display.extensions.randr) {
    if (const auto areas = visibleParts(outputAreas(display), screen); !areas.empty()) return areas.front();
  }
  if (display.extensions.xinerama) {
    const auto screens = xineramaScreens(display);
    if (!screens.empty()) {
      if (const Rect area = visible(screens.front()); !area.empty()) return area;
    }
  }
  return screen;
}

ScreenLayout screenLayout(const DisplayContext& display) {
  std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
  if (display.extensions.randrMonitors) monitorsCookie = requestMonitors(display);
  ScreenLayout layout{screenRect(display), {}};
  if (monitorsCookie) layout.monitors = visibleParts(collectMonitors(display, *monitorsCookie).areas, layout.screen);
  if (layout.monitors.empty() && display.extensions.randr) {
    layout.monitors = visibleParts(outputAreas(display), layout.screen);
  }
  if (layout.monitors.empty() && display.extensions.xinerama) {
    layout.monitors = visibleParts(xineramaScreens(display), layout.screen);
  }
  if (layout.monitors.empty()) layout.monitors = {layout.screen};
  return layout;
}

Rect onItsMonitor(const Rect& rect, const ScreenLayout& layout) {
  const Rect shown = intersection(rect, layout.screen);
  if (shown.empty()) return rect;
  const Rect* home = nullptr;
  std::uint64_t most = 0;
  for (const Rect& monitor : layout.monitors) {
    const Rect part = intersection(shown, monitor);
    const std::uint64_t area = std::uint64_t{part.width} * part.height;
    if (area > most) {
      most = area;
      home = &monitor;
    }
  }
  if (home == nullptr) return shown;
  return {shown.x - home->x, shown.y - home->y, shown.width, shown.height};
}

}  // namespace companion
