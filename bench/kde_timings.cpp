// Times the KDE backend against a private headless KWin (1280x720, two
// solid windows): the window list, a screen and a window capture each with
// and without the PNG file, as medians over the runs; as the unprivileged
// user when started as root, as KWin wants.
//   build/bench/shotlux_kde_timings [RUNS]

#include "Companion/Wayland/Kde/KdeDesktop.h"
#include "Companion/Wayland/Kde/ScreenShot.h"
#include "Companion/Wayland/Kde/testing/KwinServer.h"
#include "Platform/MonotonicClock.h"
#include "Platform/SessionBus.h"
#include "tests/support/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Thrown when a run fails, so that the servers' destructors still stop them.
struct RunFailed {};

// Each step is timed alone and only successful steps are recorded, so setup between calls and
// failed attempts never enter the median.
double medianMilliseconds(int runs, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = platform::monotonicSeconds();
    if (!step()) throw RunFailed{};
    times.push_back((platform::monotonicSeconds() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values, not their average: 30 runs give
  // index 15, the 16th smallest.
  return times[times.size() / 2];
}

}  // namespace

// The order matters: server, environment, windows, then backend. The desktop is declared after the
// server, so it is destroyed first, while KWin is still there.
int timings(int argc, char** argv) {
  using namespace companion;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  // Read before the server is constructed, because the constructor's own work is what the first
  // figure measures.
  const double started = platform::monotonicSeconds();
  testing::KwinServer server;
  if (!server.running()) {
    std::fprintf(stderr, "%s\n", server.failure().c_str());
    return 1;
  }
  std::printf("KWin headless start (bus and compositor ready): %.0f ms\n",
              (platform::monotonicSeconds() - started) * 1000);
  // Has to precede openKdeDesktop and connectToSession, as neither call is told which server to
  // use.
  server.exportEnvironment();
  server.startWindow("alpha.app", "Alpha", 400, 300, 0xE01010);
  server.startWindow("beta.app", "Beta", 300, 150, 0x10C020);
  const double opening = platform::monotonicSeconds();
  auto opened = openKdeDesktop();
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  const std::unique_ptr<Desktop> desktop = std::move(*opened);
  std::printf("open the backend (bus, desktop entry): %.1f ms\n", (platform::monotonicSeconds() - opening) * 1000);
  const auto listed = desktop->listWindows();
  if (!listed || listed->windows->empty()) return 1;
  // A reference into the list held by `listed`, which therefore has to stay in scope until the
  // last capture. The check for an empty list is what makes back() valid there.
  const auto& windows = *listed->windows;
  const std::string out = server.runtimeDirectory() + "/bench.png";
  const auto ok = [](const CaptureResult& result) { return result.has_value(); };

  std::printf("median of %d runs:\n", runs);
  std::printf("  list (script load, report, unload):  %6.1f ms\n",
              medianMilliseconds(runs, [&] { return desktop->listWindows().has_value(); }));
  auto bus = platform::SessionBus::connectToSession();
  // Timed apart from the medians, so that any one-off cost of a first capture shows here and not
  // in the later figures.
  const double firstCapture = platform::monotonicSeconds();
  if (!ok(desktop->capture({.screen = true, .out = out}))) return 1;
  std::printf("first capture after the companion wrote its desktop entry: %.0f ms\n",
              (platform::monotonicSeconds() - firstCapture) * 1000);
  std::printf("  CaptureActiveScreen, pixels only:     %6.1f ms\n", medianMilliseconds(runs, [&] {
                // Calls the screenshot function directly instead of desktop->capture, so no output
                // path is involved. Every run gets a fresh five-second deadline.
                const auto shot =
                    kde::captureActiveScreen(bus->get(), platform::Deadline::after(std::chrono::seconds(5)));
                // Printed here because RunFailed carries no message.
                if (!shot) std::fprintf(stderr, "%s\n", shot.error().message.c_str());
                // A successful reply holding anything but a RawImage also counts as a failed run.
                return shot && std::holds_alternative<kde::RawImage>(*shot);
              }));
  std::printf("  capture --screen into a PNG file:    %6.1f ms\n",
              medianMilliseconds(runs, [&] { return ok(desktop->capture({.screen = true, .out = out})); }));
  std::printf("  capture --window-id (400x300, list included): %6.1f ms\n", medianMilliseconds(runs, [&] {
                return ok(desktop->capture({.windowID = windows.back().id, .out = out}));
              }));
  return 0;
}

int main(int argc, char** argv) {
  // Comes before timings, so that the server and its windows are started under the unprivileged
  // user.
  if (!testsupport::becomeUnprivileged()) {
    std::perror("cannot switch to the unprivileged user");
    return 1;
  }
  // Catching here guarantees that the stack unwinds; with an uncaught exception the destructors in
  // timings might not run.
  try {
    return timings(argc, argv);
  } catch (const RunFailed&) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
}
