#include "Companion/Wayland/Sway/SwayDesktop.h"

#include "Companion/Desktop/AppMatch.h"
#include "Companion/Wayland/Sway/SwayIpc.h"
#include "Companion/Wayland/Sway/SwayTree.h"
#include "Companion/Wayland/WaylandScreen.h"
#include "Platform/Utf8.h"

#include <chrono>
#include <variant>

namespace companion {
namespace {

using sway::IpcMessage;
using sway::SwayIpc;
using sway::SwayTree;
using sway::SwayWindow;
using wayland::WaylandScreen;

constexpr std::chrono::milliseconds ipcTimeout{2000};

using TreeResult = std::variant<SwayTree, Failure>;

class SwayDesktop final : public Desktop {
 public:
  SwayDesktop(std::unique_ptr<WaylandScreen> screen, SwayIpc ipc) : screen_(std::move(screen)), ipc_(std::move(ipc)) {}

  int fileDescriptor() const override { return screen_->fileDescriptor(); }
  bool handleEvents() override { return screen_->handleEvents(); }

  // sway sends no event for every change of geometry (a floating window
  // dragged, a split resized), so the tree is read for each request and the
  // version moves on when the windows differ from the last ones listed.
  ListResult listWindows() override {
    TreeResult tree = fetchTree();
    if (const auto* failure = std::get_if<Failure>(&tree)) return *failure;
    std::vector<Window> windows;
    for (SwayWindow& window : std::get<SwayTree>(tree).windows) windows.push_back(std::move(window.window));
    if (!listed_.windows || *listed_.windows != windows) {
      listed_ = {std::make_shared<const std::vector<Window>>(std::move(windows)), listed_.version + 1};
    }
    return listed_;
  }

  CaptureResult capture(const CaptureRequest& request) override {
    if (screen_->broken()) return screen_->lostConnection();
    TreeResult fetched = fetchTree();
    if (const auto* failure = std::get_if<Failure>(&fetched)) return *failure;
    const SwayTree& tree = std::get<SwayTree>(fetched);
    if (request.screen) {
      const wayland::Output* output = screen_->outputNamedOrFirst(tree.focusedOutput);
      if (output == nullptr) return Failure{"no output is on screen"};
      return screen_->captureOutput(*output, request.out);
    }
    if (request.windowID) {
      const std::string notOnScreen = "no window with id " + std::to_string(*request.windowID) + " is on screen";
      for (const SwayWindow& window : tree.windows) {
        if (window.window.id == *request.windowID) return captureWindow(window, request.out, notOnScreen);
      }
      return Failure{notOnScreen};
    }
    if (request.app) {
      const std::string query = foldCase(*request.app);
      for (const SwayWindow& window : tree.windows) {
        if (namesMatchApp(window.appNames, query)) return captureWindow(window, request.out);
      }
      return Failure{"no window of an app matching \"" + platform::toValidUtf8(*request.app) + "\""};
    }
    for (const SwayWindow& window : tree.windows) {
      if (window.window.focused) return captureWindow(window, request.out);
    }
    if (tree.windows.empty()) return Failure{"no window is on screen"};
    return captureWindow(tree.windows.front(), request.out);
  }

 private:
  TreeResult fetchTree() {
    std::string error;
    const std::optional<std::string> reply = ipc_.request(IpcMessage::getTree, "", wayland::after(ipcTimeout), error);
    if (!reply) return Failure{"could not list windows: " + error};
    std::optional<SwayTree> tree = sway::parseTree(*reply);
    if (!tree) return Failure{"could not list windows: sway's layout tree is not JSON"};
    return std::move(*tree);
  }

  // sway 1.7 has no capture of one window: this is the output area under it,
  // so a window covered by another shows the other.
  CaptureResult captureWindow(const SwayWindow& window, const std::string& out,
                              const std::string& notOnScreen = "the window is not on screen") {
    if (!window.window.rect) return Failure{notOnScreen};
    return screen_->captureArea(*window.window.rect, out, notOnScreen);
  }

  std::unique_ptr<WaylandScreen> screen_;
  SwayIpc ipc_;
  WindowList listed_;
};

}  // namespace

std::unique_ptr<Desktop> openSwayDesktop(const std::string& swaySocket, const std::string& waylandDisplay,
                                         std::string& error) {
  SwayIpc ipc(swaySocket);
  std::string ipcError;
  if (!ipc.request(IpcMessage::getVersion, "", wayland::after(ipcTimeout), ipcError)) {
    error = "cannot use sway's IPC ($SWAYSOCK): " + ipcError;
    return nullptr;
  }
  std::unique_ptr<WaylandScreen> screen = WaylandScreen::open(waylandDisplay, error);
  if (!screen) return nullptr;
  return std::make_unique<SwayDesktop>(std::move(screen), std::move(ipc));
}

}  // namespace companion
