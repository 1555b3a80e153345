#pragma once
// A real GNOME Shell for tests: headless, on one virtual monitor (1280x720
// unless asked otherwise, optionally scaled in logical units),
// with a private session bus, a second private bus as its system bus,
// PipeWire and WirePlumber for screen casts, and the companion's shell
// extension installed and enabled before the shell starts. Everything runs
// as the unprivileged user with a runtime directory of its own; the test
// process reaches the buses, PipeWire and the shell from outside.

#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Process.h"

#include <memory>
#include <string>
#include <vector>

namespace companion::gnome::testing {

struct VirtualMonitor {
  int width = 1280, height = 720;  // pixels
  // Other than 1: monitors scaled in logical units (Mutter's
  // scale-monitor-framebuffer), the monitor at this scale, which Mutter must
  // offer for its size (2 needs at least 1600x960).
  double scale = 1;
};

class HeadlessGnomeShell {
 public:
  // Starts everything and waits until the extension answers and the
  // overview (which the shell starts in) is closed; see failure().
  explicit HeadlessGnomeShell(const VirtualMonitor& monitor = {});
  ~HeadlessGnomeShell();
  HeadlessGnomeShell(const HeadlessGnomeShell&) = delete;
  HeadlessGnomeShell& operator=(const HeadlessGnomeShell&) = delete;

  // Empty when the shell is up; else what failed.
  const std::string& failure() const { return failure_; }
  const std::string& runtimeDirectory() const { return runtime_; }
  std::string sessionBusAddress() const;
  static constexpr const char* waylandDisplay = "wayland-shotlux";

  // The environment of the session's user, for clients of the session.
  std::vector<std::string> userEnvironment() const;

  // The margin of client-side "shadows" around each test window, outside its window geometry.
  static constexpr int windowShadowMargin = 12;

  // A wayland_test_window with its shadows, once the shell has painted it; nullptr unless
  // it showed itself in time.
  std::unique_ptr<testsupport::Process> openWindow(const std::string& appId, const std::string& title, int width,
                                                   int height, const std::string& colour);

  // The running shell's major version (48 for "48.7"); 0 when it did not tell.
  int shellMajor() const { return shellMajor_; }

  // org.gnome.Shell.Extensions {Enable,Disable}Extension for the form of ours
  // this shell loads; true when the shell agreed.
  bool setExtensionEnabled(bool enabled);

 private:
  bool start(const VirtualMonitor& monitor);
  bool applyScale(double scale);
  bool startBus(std::unique_ptr<PrivateBus>& bus, const std::string& name);
  bool shellCall(const std::vector<std::string>& arguments, std::string* reply = nullptr,
                 const std::string& destination = shellBusName);

  std::string base_;     // everything of the session's user below here
  std::string runtime_;  // its XDG_RUNTIME_DIR
  std::string failure_;
  int shellMajor_ = 0;
  std::unique_ptr<PrivateBus> sessionBus_, systemBus_;
  std::unique_ptr<testsupport::Process> pipewire_, wireplumber_, shell_;
};

}  // namespace companion::gnome::testing
