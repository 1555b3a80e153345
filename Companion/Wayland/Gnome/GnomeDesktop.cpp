#include "Companion/Wayland/Gnome/GnomeDesktop.h"

#include "Companion/Desktop/PngFile.h"
#include "Companion/Desktop/WindowChoice.h"
#include "Companion/Wayland/Gnome/PipeWireFrame.h"
#include "Companion/Wayland/Gnome/ScreenCast.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Companion/Wayland/Gnome/WindowChoice.h"
#include "Companion/Wayland/Gnome/WindowIds.h"
#include "Platform/Deadline.h"
#include "Platform/SessionBus.h"

#include <utility>

namespace companion {
namespace {

using namespace gnome;

// Bounds on waiting for GNOME Shell, well inside the tool's 12 seconds.
constexpr std::chrono::seconds listTimeout{2};
constexpr std::chrono::seconds captureTimeout{5};

class GnomeDesktop final : public Desktop {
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
    auto shell = askShellWindows(bus_, platform::Deadline::after(listTimeout));
    if (!shell) return shell.error();
    const ShellWindows& found = *shell;
    auto windows = std::make_shared<std::vector<Window>>();
    windows->reserve(found.windows.size());
    for (const ShellWindow& window : found.windows) {
      windows->push_back({.id = ids_.listed(window.id),
                          .app = listedAppOf(window),
                          .title = window.title,
                          .rect = window.frame,
                          .pid = window.pid,
                          .focused = window.focused});
    }
    forgetGone(found);
    return WindowList{std::move(windows), 0};
  }

  CaptureResult capture(const CaptureRequest& request) override {
    const auto deadline = platform::Deadline::after(captureTimeout);
    if (request.screen) return captureScreen(request, deadline);
    auto shell = askShellWindows(bus_, deadline);
    if (!shell) return shell.error();
    const ShellWindows& found = *shell;
    auto chosen = chooseWindow(found, request, ids_);
    forgetGone(found);
    if (auto* why = std::get_if<std::string>(&chosen)) return Failure{*why};
    return captureWindow(std::get<ChosenWindow>(chosen), request, deadline);
  }

 private:
  void forgetGone(const ShellWindows& shell) {
    std::vector<std::uint64_t> present;
    for (const ShellWindow& window : shell.windows) present.push_back(window.id);
    ids_.keepOnly(present);
  }

  std::variant<Frame, std::string> record(const ScreenCastSource& source, platform::Deadline deadline) {
    ScreenCastSession session(bus_);  // stopped as soon as the frame is in
    const auto node = session.start(source, deadline);
    if (!node) return node.error().message;
    return takeFrame(*node, deadline);
  }

  CaptureResult captureScreen(const CaptureRequest& request, platform::Deadline deadline) {
    auto frame = record(PrimaryMonitor{}, deadline);
    if (auto* why = std::get_if<std::string>(&frame)) return Failure{*why};
    return pngFile_.write(std::get<Frame>(frame).image(), request.out, request.maxEdge);
  }

  CaptureResult captureWindow(const ChosenWindow& chosen, const CaptureRequest& request, platform::Deadline deadline) {
    auto recorded = record(ShellWindowId{chosen.shellId}, deadline);
    if (auto* why = std::get_if<std::string>(&recorded)) return Failure{*why};
    const Frame& frame = std::get<Frame>(recorded);
    const Rect part = visiblePartOfFrame(chosen.buffer, chosen.visible, frame.width, frame.height);
    if (part.empty()) return Failure{"the window is not on screen"};
    return pngFile_.write(frame.part(part), request.out, request.maxEdge);
  }

  platform::SessionBus bus_;
  WindowIds ids_;
  PngFile pngFile_;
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
