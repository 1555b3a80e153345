// The companion's own time per request, without the tool's exchange around
// it: opens the session's desktop as the daemon does, then times listWindows
// and captures of the screen, of a window by id and of the default window.
//   shotlux_bench_desktop RUNS OUT.png [WINDOW_ID]
// Prints one line "NAME median MS min MS max MS" per request kind.

#include "Companion/Session/OpenDesktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

bool timed(const char* name, int runs, const std::function<bool()>& request) {
  std::vector<double> times;
  for (int run = 0; run < runs + 1; ++run) {  // the first, untimed, opens what later runs reuse
    const auto start = std::chrono::steady_clock::now();
    if (!request()) {
      std::fprintf(stderr, "shotlux_bench_desktop: %s failed\n", name);
      return false;
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (run > 0) times.push_back(elapsed.count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%s median %.1f min %.1f max %.1f\n", name, times[times.size() / 2], times.front(), times.back());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shotlux_bench_desktop RUNS OUT.png [WINDOW_ID]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  auto opened = companion::openDesktop();
  if (!opened) {
    std::fprintf(stderr, "shotlux_bench_desktop: %s\n", opened.error().message.c_str());
    return 1;
  }
  const std::unique_ptr<companion::Desktop> desktop = std::move(*opened);
  const auto captures = [&](companion::CaptureRequest request) {
    request.out = argv[2];
    return [&desktop, request] { return desktop->capture(request).has_value(); };
  };
  companion::CaptureRequest screen, window, focused;
  screen.screen = true;
  bool ok = timed("list", runs, [&] { return desktop->listWindows().has_value(); }) &&
            timed("capture-screen", runs, captures(screen));
  if (ok && argc > 3) {
    window.windowID = std::atoll(argv[3]);
    ok = timed("capture-window-id", runs, captures(window));
  }
  ok = ok && timed("capture-default", runs, captures(focused));
  return ok ? 0 : 1;
}
