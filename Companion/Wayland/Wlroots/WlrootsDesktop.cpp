/*
 * Lists and captures windows and outputs over one compositor connection, choosing its way by what
 * the compositor offers. Listing prefers ext-foreign-toplevel-list and falls back to the wlr list;
 * capturing one window needs the ext list together with its capture source. Listing windows,
 * building a scene and grabbing the screen first run catchUp(), so they answer from current state;
 * grabWindow() does not, and looks its id up among the toplevels known by then. Where windows can
 * be grabbed, the ids in a scene come from that same ext list.
 */
#include "Companion/Wayland/Wlroots/WlrootsDesktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/WaylandScreen.h"
#include "Companion/Wayland/Wlroots/ForeignToplevels.h"

#include <algorithm>
#include <string_view>

namespace companion {
namespace {

using wayland::WaylandScreen;
using wlroots::ForeignToplevels;
using wlroots::Toplevel;

constexpr std::string_view noWindowList =
    "this compositor offers no window list (ext-foreign-toplevel-list or wlr-foreign-toplevel-management); only "
    "capture --screen works";
// Serves twice: as the failure when a window cannot be grabbed, and as the note in a scene whose
// windows can only be chosen.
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
    if (screen_->toplevels()) return listExtToplevels();
    if (!toplevels_) return platform::failure(std::string(noWindowList));
    TRY(catchUp());
    // Rebuilt only when the generation has moved since the last list; windows is null before the
    // first call, which forces the first build.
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
    // mainOutput() reads only events already dispatched, and the active window may have changed
    // since the last ones.
    TRY(catchUp());
    const wayland::Output* output = mainOutput();
    if (output == nullptr) return platform::failure("no output is on screen");
    return screen_->grabOutput(*output);
  }

  // Without the toplevel capture source the windows can be chosen, not
  // captured: their places are unknown.
  platform::Result<Scene> scene() override {
    TRY(catchUp());
    if (screen_->grabsToplevels()) return extScene();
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

  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect&) override {
    if (!screen_->grabsToplevels()) return platform::failure(std::string(noGeometry));
    for (const wayland::ExtToplevel* toplevel : screen_->toplevels()->newestFirst()) {
      if (toplevel->id == window.id) return screen_->grabToplevel(*toplevel, window.rect);
    }
    return std::nullopt;  // closed since the scene
  }

  // Where windows are is not told: each counts as filling the first output,
  // and its grab shows just that, so the whole of its own pixels is kept.
  platform::Result<Scene> extScene() {
    const std::vector<Rect> screens = screen_->outputAreas();
    // The scene places each window on screens.front(), so there must be at least one output.
    if (screens.empty()) return platform::failure("no output is on screen");
    Scene scene{{}, screens};
    for (const wayland::ExtToplevel* toplevel : extFrontToBack()) {
      scene.windows.push_back({.id = toplevel->id,
                               .rect = screens.front(),
                               .focused = isFocused(*toplevel),
                               .appNames = {toplevel->appId},
                               .title = toplevel->title});
    }
    return scene;
  }

  // The ext list has the ids and handles; the focus comes from
  // wlr-foreign-toplevel where offered: the toplevel of the same app and
  // title as its active one, when only one matches.
  bool isFocused(const wayland::ExtToplevel& toplevel) const {
    if (!toplevels_) return false;
    for (const Toplevel* active : toplevels_->frontToBack()) {
      if (!active->activated) continue;
      // App id and title are what links the two lists. If two windows share both with the active
      // one, the count is 2 and neither is reported as focused; if one does, the count is 1 and
      // that window is.
      const auto alike = std::ranges::count_if(screen_->toplevels()->newestFirst(), [&](const auto* other) {
        return other->appId == active->appId && other->title == active->title;
      });
      return alike == 1 && toplevel.appId == active->appId && toplevel.title == active->title;
    }
    return false;
  }

  // Focused first, then the newest first.
  std::vector<const wayland::ExtToplevel*> extFrontToBack() const {
    std::vector<const wayland::ExtToplevel*> listed = screen_->toplevels()->newestFirst();
    // isFocused() holds for one toplevel at most, so this moves at most one window to the front
    // and leaves the others in order.
    std::stable_partition(listed.begin(), listed.end(), [&](const wayland::ExtToplevel* t) { return isFocused(*t); });
    return listed;
  }

  // Focus comes from the wlr list, so a change there must renew the cached ext list too. The sum
  // moves when either counter grows: 5 + 3 = 8 becomes 9 when the focus changes and only the
  // second one steps.
  std::uint64_t extGeneration() const {
    return screen_->toplevels()->generation() + (toplevels_ ? toplevels_->generation() : 0);
  }

  ListResult listExtToplevels() {
    TRY(catchUp());
    if (!listed_.windows || listed_.version != extGeneration()) {
      auto windows = std::make_shared<std::vector<Window>>();
      for (const wayland::ExtToplevel* toplevel : extFrontToBack()) {
        windows->push_back(
            {.id = toplevel->id, .app = toplevel->appId, .title = toplevel->title, .focused = isFocused(*toplevel)});
      }
      listed_ = {std::move(windows), extGeneration()};
    }
    return listed_;
  }

  // Takes every event the compositor has sent before this request.
  platform::Result<> catchUp() {
    // Events arrive in order, so once the compositor has answered this roundtrip, what it sent
    // earlier has been dispatched. A broken connection reports its own message in place of the
    // roundtrip's.
    if (auto caught = screen_->connection().roundtrip(wayland::Deadline::after(wayland::setupTimeout)); !caught) {
      return platform::failure(screen_->broken() ? screen_->lostConnection().message : caught.error().message);
    }
    return {};
  }

  // The output of the active window, else the first.
  const wayland::Output* mainOutput() const {
    if (toplevels_) {
      for (const Toplevel* toplevel : toplevels_->frontToBack()) {
        if (!toplevel->activated || toplevel->outputs.empty()) continue;
        for (const auto& output : screen_->outputs().all()) {
          // Both are wl_output proxies of the same connection, so equal pointers mean the same
          // output. A window on several outputs counts for the one it entered earliest among those
          // it is still on.
          if (output->proxy.get() == toplevel->outputs.front()) return output.get();
        }
      }
    }
    return screen_->outputNamedOrFirst("");
  }

  std::unique_ptr<WaylandScreen> screen_;
  // Null when the compositor lacks the wlr manager. Declared after screen_ so that it is destroyed
  // first: its proxies must go before their connection does.
  std::unique_ptr<ForeignToplevels> toplevels_;
  WindowList listed_;
};

}  // namespace

OpenedDesktop openWlrootsDesktop(const std::string& waylandDisplay) {
  TRY_ASSIGN(std::unique_ptr<WaylandScreen> screen, WaylandScreen::open(waylandDisplay));
  // A missing manager is no error here: the null is passed on, and the methods that use the list
  // check for it.
  std::unique_ptr<ForeignToplevels> toplevels = ForeignToplevels::bind(screen->globals());
  // The toplevels already open are announced at once.
  if (toplevels) TRY(screen->connection().roundtrip(wayland::Deadline::after(wayland::setupTimeout)));
  return std::make_unique<WlrootsDesktop>(std::move(screen), std::move(toplevels));
}

}  // namespace companion
