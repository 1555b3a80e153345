#pragma once
// A private headless KWin for tests: its own runtime directory, session bus
// and Wayland socket, optionally with Xwayland, and solid-colour Wayland
// windows on it. Everything is stopped by process id. KWin must not run as
// root here: the tests run as the unprivileged user.

#include "tests/support/PrivateBus.h"
#include "tests/support/Process.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace companion::testing {

struct KwinOptions {
  bool xwayland = false;
};

class KwinServer {
 public:
  explicit KwinServer(const KwinOptions& options = {});
  ~KwinServer();
  KwinServer(const KwinServer&) = delete;
  KwinServer& operator=(const KwinServer&) = delete;

  bool running() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }  // why it did not start

  const std::string& runtimeDirectory() const { return runtime_; }
  std::string busAddress() const { return "unix:path=" + runtime_ + "/bus"; }
  std::string dataHome() const { return runtime_ + "/data"; }
  // KWin takes screenshots only while it composites with OpenGL ("gl2",
  // "gles"); without a GPU, KWin 6 paints with QPainter.
  const std::string& compositing() const { return compositing_; }
  bool takesScreenshots() const { return compositing_.starts_with("gl"); }
  const std::string& x11Display() const { return x11Display_; }  // empty without Xwayland
  static constexpr const char* waylandDisplay = "wayland-shotlux";

  // Points this process's WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_DATA_HOME,
  // DBUS_SESSION_BUS_ADDRESS (and Xwayland's XAUTHORITY) at this server.
  void exportEnvironment() const;

  // Starts a solid-colour window and returns its process id once KWin has
  // shown its first frame; -1 when it did not come up.
  pid_t startWindow(const std::string& appId, const std::string& title, int width, int height, std::uint32_t rgb);
  void stopWindow(pid_t window);

 private:
  // Its output and errors go to `log` (else /dev/null), or with `pipes` its
  // input and output are pipes (a test window ends when its input closes).
  testsupport::Process spawn(const std::vector<std::string>& argv, const std::string& log = {},
                             bool pipes = false) const;
  bool waitForBusName(const std::string& name);
  std::string compositingType() const;

  std::string failure_;
  std::string runtime_;
  std::string x11Display_;
  std::string xauthority_;
  std::string compositing_;
  std::vector<std::string> environment_;
  std::unique_ptr<PrivateBus> bus_;
  testsupport::Process kwin_;
  std::vector<testsupport::Process> windows_;
};

}  // namespace companion::testing
