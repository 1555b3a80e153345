#include "Companion/Wayland/Gnome/GnomeDesktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/Gnome/PipeWireFrame.h"
#include "Companion/Wayland/Gnome/ScreenCast.h"
#include "Companion/Wayland/Gnome/ShellCapture.h"
#include "Companion/Wayland/Gnome/ShellScene.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/WindowIds.h"
#include "Platform/Deadline.h"
#include "Platform/SessionBus.h"

#include <chrono>
#include <utility>

namespace companion {
namespace {

using namespace gnome;
using platform::Deadline;

// Bounds on waiting for GNOME Shell, well inside the tool's 12 seconds.
constexpr std::chrono::seconds listTimeout{2};
constexpr std::chrono::seconds captureTimeout{5};

class GnomeDesktop final : public CapturingDesktop {
 public:
  explicit GnomeDesktop(platform::SessionBus bus) : bus_(std::move(bus)) {}

  int fileDescriptor() const override { return sd_bus_get_fd(bus_.get()); }

  bool handleEvents() override {
    int processed = 0;
    while ((processed = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    return processed >= 0 && sd_bus_is_open(bus_.get()) > 0;
  }

  ListResult listWindows() override {
    TRY_ASSIGN(const ShellWindows found, askShellWindows(bus_, platform::Deadline::after(listTimeout)));
    auto windows = std::make_shared<std::vector<Window>>();
    windows->reserve(found.windows.size());
    for (const ShellWindow& window : found.windows) {
      windows->push_back({.id = ids_.listed(window.id),
                          .app = listedAppOf(window),
                          .title = window.title,
                          .rect = listedRect(window, found),
                          .pid = window.pid,
                          .focused = window.focused});
    }
    forgetGone(found);
    return WindowList{std::move(windows), 0};
  }

  CaptureResult capture(const CaptureRequest& request) override {
    deadline_ = Deadline::after(captureTimeout);  // for the shell's answer and the recording together
    return CapturingDesktop::capture(request);
  }

 private:
  platform::Result<Scene> scene() override {
    TRY_ASSIGN(ShellWindows found, askShellWindows(bus_, deadline_));
    Scene scene = sceneOf(found, ids_);
    forgetGone(found);
    shown_ = std::move(found.windows);
    return scene;
  }

  // The shell's own picture of the primary monitor while our extension runs
  // (no screen-sharing indicator in it); else Mutter's screen cast.
  platform::Result<Grab> grabScreen() override {
    TRY_ASSIGN(const bool taken, captureThroughShell(bus_, std::nullopt, shellPixels_, deadline_));
    if (taken) return Grab{shellPixels_.image(), {0, 0, shellPixels_.width, shellPixels_.height}};
    TRY_ASSIGN(Frame frame, record(PrimaryMonitor{}));
    const Rect whole{0, 0, frame.width, frame.height};
    return Grab::of(std::move(frame), whole);
  }

  // The window's own pixels, whole also where others cover it, with its
  // shadows around: from the shell, or from a screen cast of the window
  // where the extension that runs only lists.
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect&) override {
    for (const ShellWindow& shown : shown_) {
      if (ids_.listed(shown.id) != window.id) continue;
      TRY_ASSIGN(const bool taken, captureThroughShell(bus_, shown.id, shellPixels_, deadline_));
      if (taken) return Grab{shellPixels_.image(), shown.buffer};
      TRY_ASSIGN(Frame frame, record(ShellWindowId{shown.id}));
      return Grab::of(std::move(frame), shown.buffer);
    }
    return std::nullopt;
  }

  void releaseGrabMemory() override { shellPixels_ = {}; }

  void forgetGone(const ShellWindows& shell) {
    std::vector<std::uint64_t> present;
    for (const ShellWindow& window : shell.windows) present.push_back(window.id);
    ids_.keepOnly(present);
  }

  platform::Result<Frame> record(const ScreenCastSource& source) {
    ScreenCastSession session(bus_);  // stopped as soon as the frame is in
    TRY_ASSIGN(const std::uint32_t node, session.start(source, deadline_));
    return takeFrame(node, deadline_);
  }

  platform::SessionBus bus_;
  WindowIds ids_;
  Deadline deadline_ = Deadline::after(captureTimeout);
  std::vector<ShellWindow> shown_;  // as the last scene told them
  // The shell's last picture: grabbed into again, its pages need no new memory.
  Frame shellPixels_;
};

}  // namespace

OpenedDesktop openGnomeDesktop() {
  auto bus = platform::SessionBus::connectToSession();
  if (!bus) {
    return platform::failure(
        "cannot reach GNOME Shell: no session bus (DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR "
        "has no bus socket)");
  }
  return std::make_unique<GnomeDesktop>(std::move(*bus));
}

}  // namespace companion
