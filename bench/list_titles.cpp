// The companion's window list on the display named by $DISPLAY, in-process:
//   shotlux_bench_list_titles [--runs N]
// prints one line
//   <windows listed> <fresh ms> <steady ms> <first title>
// fresh: a list right after a title changed, which looks at every window
// afresh and decodes every title; steady: a list with nothing changed, served
// from memory. Both medians over N runs (default 50).

#include "Companion/X11/X11Desktop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "shotlux_bench_list_titles: %s\n", message.c_str());
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const std::vector<companion::Window>& listed(companion::Desktop& desktop) {
  static companion::ListResult result;
  result = desktop.listWindows();
  if (!result) die(result.error().message);
  return *result->windows;
}

// Writes a window's WM_NAME back as it is: the companion sees the change and looks afresh.
void touchTitle(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_property_reply_t* name = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr);
  if (name == nullptr) die("cannot read WM_NAME");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, name->type, 8,
                      static_cast<std::uint32_t>(xcb_get_property_value_length(name)), xcb_get_property_value(name));
  std::free(name);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) die("DISPLAY is not set");
  auto opened = companion::openX11Desktop(display);
  if (!opened) die(opened.error().message);
  const std::unique_ptr<companion::Desktop> desktop = std::move(*opened);
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection)) die("cannot connect");

  const auto first = listed(*desktop);
  if (first.empty()) die("no windows");
  const auto window = static_cast<xcb_window_t>(first.back().id);
  std::vector<double> fresh, steady;
  for (int i = 0; i < runs; ++i) {
    touchTitle(connection, window);
    auto start = std::chrono::steady_clock::now();
    listed(*desktop);
    fresh.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    listed(*desktop);
    steady.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%zu %.3f %.3f %s\n", first.size(), median(fresh), median(steady), first.front().title.c_str());
  xcb_disconnect(connection);
  return 0;
}
