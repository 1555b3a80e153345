#pragma once
// A private headless compositor for tests (sway or weston), in a runtime
// directory of its own, stopped by its process id; and test windows on it.

#include "Companion/Desktop/Geometry.h"
#include "tests/support/Process.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace companion::testing {

enum class CompositorKind { sway, weston };

struct CompositorOptions {
  CompositorKind kind = CompositorKind::sway;
  std::uint32_t width = 1280, height = 720;
  bool secondOutput = false;     // sway: HEADLESS-2, 640x480, to the right of the first
  std::string extraConfig = {};  // sway configuration lines after the fixture's own
};

class Compositor {
 public:
  explicit Compositor(const CompositorOptions& options);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Empty with the reason when the compositor did not come up.
  const std::string& failure() const { return failure_; }
  const std::string& runtimeDirectory() const { return runtime_; }
  const std::string& waylandDisplay() const { return display_; }  // "wayland-1"
  const std::string& swaySocket() const { return swaySocket_; }   // empty for weston
  pid_t pid() const { return process_.pid(); }

  // The variables a client of this compositor needs.
  std::vector<std::string> clientEnvironment() const;

 private:
  bool waitForSockets(CompositorKind kind);

  std::string runtime_;
  std::string display_;
  std::string swaySocket_;
  std::string failure_;
  testsupport::Process process_;
};

struct TestWindowSpec {
  std::string appId;
  std::string title;
  std::uint32_t width = 200, height = 100;
  std::uint32_t colour = 0x808080;  // 0xRRGGBB
};

// A running wayland_test_window; closes when destroyed.
class TestWindow {
 public:
  TestWindow(const Compositor& compositor, const TestWindowSpec& spec);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return process_.pid(); }
  // Waits (10 s at most) until the compositor has a frame of the window at this size.
  bool waitUntilDrawn(std::uint32_t width, std::uint32_t height);

 private:
  testsupport::Process process_;  // it ends when its input closes; it prints "ready", then "drawn W H"
  std::string lastDrawn_;
  bool ready_ = false;
};

}  // namespace companion::testing
