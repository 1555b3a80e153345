#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"

#include "Companion/Wayland/Hyprland/HyprlandIpc.h"
#include "Companion/Wayland/Hyprland/HyprlandWindows.h"

namespace companion {
namespace {

using namespace hyprland;

// Hyprland answers in well under a millisecond; this bounds one that hangs.
constexpr double requestSeconds = 1.0;

class HyprlandDesktop final : public Desktop {
 public:
  explicit HyprlandDesktop(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  int fileDescriptor() const override { return -1; }
  bool handleEvents() override { return true; }

  ListResult listWindows() override {
    std::string error;
    const auto clients = askHyprland(socketPath_, "j/clients", requestSeconds, error);
    if (!clients) return Failure{error};
    const auto monitors = askHyprland(socketPath_, "j/monitors", requestSeconds, error);
    if (!monitors) return Failure{error};
    auto found = windowsOnScreen(*clients, *monitors);
    if (auto* why = std::get_if<std::string>(&found)) return Failure{*why};
    return WindowList{std::make_shared<std::vector<Window>>(std::move(std::get<std::vector<Window>>(found))), 0};
  }

  CaptureResult capture(const CaptureRequest&) override {
    return Failure{"cannot capture on Hyprland yet: the companion lists its windows, but does not speak "
                   "wlr-screencopy or hyprland-toplevel-export-v1 there yet"};
  }

 private:
  std::string socketPath_;
};

}  // namespace

std::unique_ptr<Desktop> openHyprlandDesktop(const std::string& runtimeDirectory, const std::string& signature) {
  return std::make_unique<HyprlandDesktop>(requestSocketPath(runtimeDirectory, signature));
}

}  // namespace companion
