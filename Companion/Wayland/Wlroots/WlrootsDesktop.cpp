#include "Companion/Wayland/Wlroots/WlrootsDesktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/WaylandScreen.h"
#include "Companion/Wayland/Wlroots/ForeignToplevels.h"

#include <string_view>

namespace companion {
namespace {

using wayland::WaylandScreen;
using wlroots::ForeignToplevels;
using wlroots::Toplevel;

constexpr std::string_view noWindowList =
    "this compositor offers no window list (wlr-foreign-toplevel-management); only capture --screen works";
constexpr std::string_view noGeometry =
    "cannot capture a single window on this compositor: it does not tell where windows are "
    "(wlr-foreign-toplevel-management has no geometry); capture --screen works";

class WlrootsDesktop final : public CapturingDesktop {
 public:
  WlrootsDesktop(std::unique_ptr<WaylandScreen> screen, std::unique_ptr<ForeignToplevels> toplevels)
      : screen_(std::move(screen)), toplevels_(std::move(toplevels)) {}

  int fileDescriptor() const override { return screen_->fileDescriptor(); }
  bool handleEvents() override { return screen_->handleEvents(); }

  ListResult listWindows() override {
    if (!toplevels_) return Failure{std::string(noWindowList)};
    if (const auto failure = catchUp()) return *failure;
    if (!listed_.windows || listed_.version != toplevels_->generation()) {
      auto windows = std::make_shared<std::vector<Window>>();
      for (const Toplevel* toplevel : toplevels_->frontToBack()) {
        windows->push_back(
            {.id = toplevel->id, .app = toplevel->appId, .title = toplevel->title, .focused = toplevel->activated});
      }
      listed_ = {std::move(windows), toplevels_->generation()};
    }
    return listed_;
  }

 private:
  void releaseGrabMemory() override { screen_->releaseMemory(); }

  platform::Result<Grab> grabScreen() override {
    if (const auto failure = catchUp()) return platform::failure(failure->message);
    const wayland::Output* output = mainOutput();
    if (output == nullptr) return platform::failure("no output is on screen");
    return screen_->grabOutput(*output);
  }

  // The windows can be chosen, not captured: their places are unknown.
  platform::Result<Scene> scene() override {
    if (const auto failure = catchUp()) return platform::failure(failure->message);
    if (!toplevels_) return platform::failure(std::string(noGeometry));
    Scene scene{{}, screen_->outputAreas(), std::string(noGeometry)};
    for (const Toplevel* toplevel : toplevels_->frontToBack()) {
      scene.windows.push_back({.id = toplevel->id,
                               .focused = toplevel->activated,
                               .appNames = {toplevel->appId},
                               .title = toplevel->title});
    }
    return scene;
  }

  platform::Result<std::optional<Grab>> grabWindow(const Candidate&, const Rect&) override {
    return platform::failure(std::string(noGeometry));
  }

  // Takes every event the compositor has sent before this request.
  std::optional<Failure> catchUp() {
    if (auto caught = screen_->connection().roundtrip(wayland::Deadline::after(wayland::setupTimeout)); !caught) {
      return Failure{screen_->broken() ? screen_->lostConnection().message : caught.error().message};
    }
    return std::nullopt;
  }

  // The output of the active window, else the first.
  const wayland::Output* mainOutput() const {
    if (toplevels_) {
      for (const Toplevel* toplevel : toplevels_->frontToBack()) {
        if (!toplevel->activated || toplevel->outputs.empty()) continue;
        for (const auto& output : screen_->outputs().all()) {
          if (output->proxy.get() == toplevel->outputs.front()) return output.get();
        }
      }
    }
    return screen_->outputNamedOrFirst("");
  }

  std::unique_ptr<WaylandScreen> screen_;
  std::unique_ptr<ForeignToplevels> toplevels_;
  WindowList listed_;
};

}  // namespace

OpenedDesktop openWlrootsDesktop(const std::string& waylandDisplay) {
  TRY_ASSIGN(std::unique_ptr<WaylandScreen> screen, WaylandScreen::open(waylandDisplay));
  std::unique_ptr<ForeignToplevels> toplevels = ForeignToplevels::bind(screen->globals());
  // The toplevels already open are announced at once.
  if (toplevels) TRY(screen->connection().roundtrip(wayland::Deadline::after(wayland::setupTimeout)));
  return std::make_unique<WlrootsDesktop>(std::move(screen), std::move(toplevels));
}

}  // namespace companion
