#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"

#include "Companion/Desktop/PngFile.h"
#include "Companion/Desktop/WindowChoice.h"
#include "Companion/Wayland/Hyprland/HyprlandIpc.h"
#include "Companion/Wayland/Hyprland/HyprlandWindows.h"
#include "Companion/Wayland/Hyprland/ToplevelExport.h"
#include "Platform/Deadline.h"

namespace companion {
namespace {

using namespace hyprland;

// Hyprland answers in well under a millisecond; these bound one that hangs.
constexpr std::chrono::seconds requestTimeout{1};
constexpr std::chrono::seconds captureTimeout{5};

class HyprlandDesktop final : public Desktop {
 public:
  HyprlandDesktop(platform::Result<std::string> socketPath, std::string waylandDisplay)
      : socketPath_(std::move(socketPath)), waylandDisplay_(std::move(waylandDisplay)) {}

  int fileDescriptor() const override { return -1; }
  bool handleEvents() override { return true; }

  ListResult listWindows() override {
    auto found = ask();
    if (!found) return Failure{found.error().message};
    auto windows = std::make_shared<std::vector<Window>>();
    for (HyprlandWindow& entry : found->windows) windows->push_back(std::move(entry.window));
    return WindowList{std::move(windows), 0};
  }

  CaptureResult capture(const CaptureRequest& request) override {
    if (request.screen) {
      return Failure{
          "cannot capture the screen on Hyprland yet (the companion does not speak wlr-screencopy there "
          "yet); a window can be captured: --app, --window-id or the focused one"};
    }
    const auto deadline = platform::Deadline::after(captureTimeout);
    auto found = ask();
    if (!found) return Failure{found.error().message};
    const HyprlandWindows& shown = *found;
    std::vector<Candidate> candidates;
    for (const HyprlandWindow& entry : shown.windows) {
      candidates.push_back({entry.window.id, *entry.window.rect, entry.window.focused, entry.appNames});
    }
    const auto choice = chooseCandidate(candidates, request, shown.screen);
    if (auto* why = std::get_if<std::string>(&choice)) return Failure{*why};
    const auto& [index, visible] = std::get<Choice>(choice);
    const auto exported = exportToplevel(waylandDisplay_, static_cast<std::uint32_t>(candidates[index].id), deadline);
    if (auto* why = std::get_if<std::string>(&exported)) return Failure{*why};
    const Frame& frame = std::get<Frame>(exported);
    const Rect part = visiblePartOfFrame(candidates[index].rect, visible, frame.width, frame.height);
    if (part.empty()) return Failure{"the window is not on screen"};
    return pngFile_.write(frame.part(part), request.out, request.maxEdge);
  }

 private:
  platform::Result<HyprlandWindows> ask() {
    if (!socketPath_) return tl::unexpected(socketPath_.error());  // kept for the next request too
    const std::string& path = *socketPath_;
    TRY_ASSIGN(const std::string clients, askHyprland(path, "j/clients", platform::Deadline::after(requestTimeout)));
    TRY_ASSIGN(const std::string monitors, askHyprland(path, "j/monitors", platform::Deadline::after(requestTimeout)));
    return windowsOnScreen(clients, monitors);
  }

  platform::Result<std::string> socketPath_;  // or why there is none to use
  std::string waylandDisplay_;
  PngFile pngFile_;
};

}  // namespace

std::unique_ptr<Desktop> openHyprlandDesktop(const std::string& runtimeDirectory, const std::string& signature,
                                             const std::string& waylandDisplay) {
  return std::make_unique<HyprlandDesktop>(requestSocketPath(runtimeDirectory, signature), waylandDisplay);
}

}  // namespace companion
