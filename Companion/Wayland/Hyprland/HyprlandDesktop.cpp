/*
 * Lists and captures the windows of one Hyprland instance over two separate channels. The request
 * socket gives JSON on windows and monitors, asked anew for each list and each scene; the Wayland
 * connection gives pixels, and is opened at the first capture and kept. scene() also stores the
 * toplevel identifiers that grabWindow() looks up later, so a grab relies on the scene taken
 * before it. Failures travel as Result values through TRY_ASSIGN up to the caller.
 */
#include "Companion/Wayland/Hyprland/HyprlandDesktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/Hyprland/HyprlandIpc.h"
#include "Companion/Wayland/Hyprland/HyprlandWindows.h"
#include "Companion/Wayland/Hyprland/ToplevelExport.h"
#include "Companion/Wayland/WaylandScreen.h"

#include <chrono>
#include <unordered_map>

namespace companion {
namespace {

using namespace hyprland;
using wayland::WaylandScreen;

// Hyprland answers in well under a millisecond; these bound one that hangs.
constexpr std::chrono::seconds requestTimeout{1};
constexpr std::chrono::seconds captureTimeout{5};

class HyprlandDesktop final : public CapturingDesktop {
 public:
  HyprlandDesktop(platform::Result<std::string> socketPath, std::string waylandDisplay)
      : socketPath_(std::move(socketPath)), waylandDisplay_(std::move(waylandDisplay)) {}

  int fileDescriptor() const override { return -1; }
  bool handleEvents() override { return true; }

  ListResult listWindows() override {
    TRY_ASSIGN(HyprlandWindows found, ask());
    auto windows = std::make_shared<std::vector<Window>>();
    for (HyprlandWindow& entry : found.windows) windows->push_back(std::move(entry.window));
    return WindowList{std::move(windows), 0};
  }

 private:
  void releaseGrabMemory() override {
    if (screen_) screen_->releaseMemory();
  }

  // Two requests, each with a deadline of its own, so a Hyprland that hangs on the second can hold
  // the caller for up to the sum of both. The answers are not one snapshot: a window may change
  // between them.
  platform::Result<HyprlandWindows> ask() {
    if (!socketPath_) return tl::unexpected(socketPath_.error());  // kept for the next request too
    const std::string& path = *socketPath_;
    TRY_ASSIGN(const std::string clients, askHyprland(path, "j/clients", platform::Deadline::after(requestTimeout)));
    TRY_ASSIGN(const std::string monitors, askHyprland(path, "j/monitors", platform::Deadline::after(requestTimeout)));
    return windowsOnScreen(clients, monitors);
  }

  platform::Result<Scene> scene() override {
    TRY_ASSIGN(HyprlandWindows shown, ask());
    Scene scene{{}, {shown.screen}};
    // Built anew with each scene, so that no identifier of a window that has gone stays behind. A
    // window without one gets no entry, and grabWindow() then takes the export.
    identifiers_.clear();
    for (HyprlandWindow& entry : shown.windows) {
      if (!entry.toplevelIdentifier.empty()) identifiers_[entry.window.id] = std::move(entry.toplevelIdentifier);
      scene.windows.push_back({.id = entry.window.id,
                               .rect = entry.logical,
                               .focused = entry.window.focused,
                               .appNames = std::move(entry.appNames),
                               .title = std::move(entry.window.title)});
    }
    return scene;
  }

  platform::Result<Grab> grabScreen() override {
    TRY_ASSIGN(WaylandScreen * screen, connected());
    const wayland::Output* output = screen->outputNamedOrFirst("");
    if (output == nullptr) return platform::failure("no output is on screen");
    return screen->grabOutput(*output);
  }

  // The window's own pixels, top row first, even where others cover it:
  // through the standard toplevel capture source where Hyprland offers it
  // (0.54 and later), else through its own toplevel export.
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect&) override {
    TRY_ASSIGN(WaylandScreen * screen, connected());
    if (const auto identifier = identifiers_.find(window.id); identifier != identifiers_.end()) {
      // The export is the way out only when the window has no identifier or the screen has no such
      // toplevel to grab. Once the standard grab has begun, its failure is the answer and the
      // export is not tried.
      if (const auto* toplevel = screen->grabbableToplevel(identifier->second)) {
        return screen->grabToplevel(*toplevel, window.rect);
      }
    }
    if (!exporter_) {
      return platform::failure("this Hyprland offers no hyprland_toplevel_export_manager_v1 to capture windows with");
    }
    // The export protocol names a window by 32 bits, hence the narrowing of the 64-bit id.
    TRY_ASSIGN(wayland::Screenshot shot, exportToplevel(screen->connection(), exporter_.get(), screen->shm(),
                                                        static_cast<std::uint32_t>(window.id),
                                                        platform::Deadline::after(captureTimeout), screen->spare()));
    return screen->keep(std::move(shot), window.rect);
  }

  // The compositor's Wayland side, connected at the first capture and again after a break.
  platform::Result<WaylandScreen*> connected() {
    // A connection that can no longer handle its events is dropped and opened again below. The
    // exporter goes first, because it is a proxy on that connection.
    if (screen_ && !screen_->handleEvents()) {
      exporter_.reset();
      screen_.reset();
    }
    if (screen_) return screen_.get();
    auto connection = wayland::Connection::open(waylandDisplay_);
    if (!connection) return platform::failure("cannot connect to Hyprland's Wayland display");
    TRY_ASSIGN(screen_, WaylandScreen::on(std::move(*connection)));
    // Not offering the export is no failure here: exporter_ stays null, the screen can still be
    // grabbed, and grabWindow() reports the lack when it needs it.
    if (const wayland::Global* global = screen_->globals().find(hyprland_toplevel_export_manager_v1_interface.name)) {
      exporter_.reset(screen_->globals().bind<hyprland_toplevel_export_manager_v1>(
          *global, &hyprland_toplevel_export_manager_v1_interface, 1));
    }
    return screen_.get();
  }

  platform::Result<std::string> socketPath_;  // or why there is none to use
  std::string waylandDisplay_;
  std::unique_ptr<WaylandScreen> screen_;
  // Members are destroyed in reverse order, so its place after screen_ matters.
  wayland::Proxy<hyprland_toplevel_export_manager_v1> exporter_;  // before screen_ is gone
  std::unordered_map<std::int64_t, std::string> identifiers_;     // window id to ext toplevel, from the last scene
};

}  // namespace

// Connects to nothing yet: an unusable socket path is kept as an error and reported by the first
// request.
std::unique_ptr<Desktop> openHyprlandDesktop(const std::string& runtimeDirectory, const std::string& signature,
                                             const std::string& waylandDisplay) {
  return std::make_unique<HyprlandDesktop>(requestSocketPath(runtimeDirectory, signature), waylandDisplay);
}

}  // namespace companion
