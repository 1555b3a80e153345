#include "Companion/Wayland/Sway/SwayDesktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/Sway/SwayIpc.h"
#include "Companion/Wayland/Sway/SwayTree.h"
#include "Companion/Wayland/WaylandScreen.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <unordered_map>
#include <variant>

namespace companion {
namespace {

using sway::IpcMessage;
using sway::SwayIpc;
using sway::SwayTree;
using sway::SwayWindow;
using wayland::WaylandScreen;

constexpr std::chrono::milliseconds ipcTimeout{2000};
// sway tells of windows opened, closed, focused, moved, retitled, made
// fullscreen or floating and of workspaces switched, but of no resize or
// drag: a list kept from events is read afresh once it is this old.
constexpr std::chrono::milliseconds listMaxAge{500};
constexpr const char* subscribedEvents = R"(["window","workspace","shutdown"])";

// One descriptor for the daemon to poll: readable when the compositor or sway's events have news.
platform::FileDescriptor pollingBoth(int wayland, int events) {
  platform::FileDescriptor both(::epoll_create1(EPOLL_CLOEXEC));
  for (const int fd : {wayland, events}) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (!both.valid() || ::epoll_ctl(both.get(), EPOLL_CTL_ADD, fd, &interest) != 0) return {};
  }
  return both;
}

class SwayDesktop final : public CapturingDesktop {
 public:
  SwayDesktop(std::unique_ptr<WaylandScreen> screen, SwayIpc ipc, SwayIpc events, platform::FileDescriptor both)
      : screen_(std::move(screen)), ipc_(std::move(ipc)), events_(std::move(events)), both_(std::move(both)) {}

  int fileDescriptor() const override { return both_.get(); }

  // Events only mark the list as changed: however many come, it is read
  // again once, when it is next wanted (the daemon prepares it once they
  // settle), so a flood of events costs no request its time.
  bool handleEvents() override {
    const platform::Result<int> events = events_.takeEvents();
    if (!screen_->handleEvents() || !events) return false;
    if (*events > 0) changed_ = true;
    return true;
  }

  ListResult listWindows() override {
    if (const platform::Result<int> events = events_.takeEvents(); !events || *events > 0) changed_ = true;
    if (changed_ || !listed_.windows || std::chrono::steady_clock::now() - fetched_ > listMaxAge) {
      TRY(refresh());
    }
    return listed_;
  }

 private:
  void releaseGrabMemory() override { screen_->releaseMemory(); }

  platform::Result<SwayTree> fetchTree() {
    const auto reply = ipc_.request(IpcMessage::getTree, "", platform::Deadline::after(ipcTimeout));
    if (!reply) return platform::failure("could not list windows: " + reply.error().message);
    platform::Result<SwayTree> tree = sway::parseTree(*reply);
    if (!tree) return platform::failure("could not list windows: " + tree.error().message);
    return tree;
  }

  // Reads the tree into the list; the version moves on only when the windows differ.
  platform::Result<> refresh() {
    const auto started = std::chrono::steady_clock::now();
    changed_ = false;
    platform::Result<SwayTree> tree = fetchTree();
    if (!tree) {
      fetched_ = {};  // read again at the next request
      return tl::unexpected(std::move(tree.error()));
    }
    // Listed as captured: sway places windows in logical units, captures come in pixels.
    const std::vector<wayland::OutputPixels> outputs = screen_->outputPixels();
    std::vector<Window> windows;
    for (SwayWindow& window : tree->windows) {
      if (window.window.rect) window.window.rect = wayland::inCapturePixels(*window.window.rect, outputs);
      windows.push_back(std::move(window.window));
    }
    if (!listed_.windows || *listed_.windows != windows) {
      listed_ = {std::make_shared<const std::vector<Window>>(std::move(windows)), listed_.version + 1};
    }
    fetched_ = started;
    return {};
  }

  platform::Result<SwayTree> currentTree() {
    if (screen_->broken()) return platform::failure(screen_->lostConnection().message);
    return fetchTree();
  }

  platform::Result<Scene> scene() override {
    TRY_ASSIGN(SwayTree tree, currentTree());
    Scene scene{{}, screen_->outputAreas()};
    identifiers_.clear();
    for (SwayWindow& window : tree.windows) {
      if (!window.toplevelIdentifier.empty()) identifiers_[window.window.id] = std::move(window.toplevelIdentifier);
      scene.windows.push_back({.id = window.window.id,
                               .rect = window.window.rect.value_or(Rect{}),
                               .focused = window.window.focused,
                               .appNames = std::move(window.appNames),
                               .title = std::move(window.window.title)});
    }
    return scene;
  }

  platform::Result<Grab> grabScreen() override {
    TRY_ASSIGN(const SwayTree tree, currentTree());
    const wayland::Output* output = screen_->outputNamedOrFirst(tree.focusedOutput);
    if (output == nullptr) return platform::failure("no output is on screen");
    return screen_->grabOutput(*output);
  }

  // A window's own pixels where sway offers its capture source (1.12 names
  // each window's foreign toplevel in the tree). Before, the output area
  // under it, so a window covered by another shows the other.
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect&) override {
    if (const auto* toplevel = ownToplevel(window.id)) return screen_->grabToplevel(*toplevel, window.rect);
    return screen_->grabArea(window.rect);
  }

  // The handle of a window the last scene listed; nullptr where sway offers none.
  const wayland::ExtToplevel* ownToplevel(std::int64_t id) {
    const auto identifier = identifiers_.find(id);
    return identifier == identifiers_.end() ? nullptr : screen_->grabbableToplevel(identifier->second);
  }

  std::unique_ptr<WaylandScreen> screen_;
  SwayIpc ipc_;
  SwayIpc events_;
  platform::FileDescriptor both_;
  WindowList listed_;
  std::unordered_map<std::int64_t, std::string> identifiers_;  // con id to foreign toplevel, from the last scene
  std::chrono::steady_clock::time_point fetched_{};            // when listed_ was read
  bool changed_ = false;                                       // events came since
};

}  // namespace

OpenedDesktop openSwayDesktop(const std::string& swaySocket, const std::string& waylandDisplay) {
  SwayIpc ipc(swaySocket);
  SwayIpc events(swaySocket);
  const auto usable =
      ipc.request(IpcMessage::getVersion, "", platform::Deadline::after(ipcTimeout)).and_then([&](auto&&) {
        return events.subscribe(subscribedEvents, platform::Deadline::after(ipcTimeout));
      });
  if (!usable) return platform::failure("cannot use sway's IPC ($SWAYSOCK): " + usable.error().message);
  TRY_ASSIGN(std::unique_ptr<WaylandScreen> screen, WaylandScreen::open(waylandDisplay));
  platform::FileDescriptor both = pollingBoth(screen->fileDescriptor(), events.fileDescriptor());
  if (!both.valid()) {
    return platform::failure(std::string("cannot watch sway and the compositor: ") + std::strerror(errno));
  }
  return std::make_unique<SwayDesktop>(std::move(screen), std::move(ipc), std::move(events), std::move(both));
}

}  // namespace companion
