// The desktop as seen through one XCB connection.

#include "Companion/X11/X11Desktop.h"

#include "Companion/Desktop/AppMatch.h"
#include "Companion/Desktop/PngFile.h"
#include "Companion/X11/DisplayContext.h"
#include "Companion/X11/LiveWindowList.h"
#include "Companion/X11/MainDisplay.h"
#include "Companion/X11/ScreenGrabber.h"
#include "Companion/X11/WindowList.h"
#include "Companion/X11/Xcb.h"
#include "Companion/X11/Xwayland.h"
#include "Platform/Utf8.h"

#include <exception>
#include <limits>
#include <string_view>
#include <variant>

namespace companion {
namespace {

Window listed(const WindowInfo& info) {
  return {.id = info.id, .app = info.app(), .title = info.title, .rect = info.rect, .pid = info.pid,
          .focused = info.focused};
}

const xcb_screen_t* screenNumber(xcb_connection_t* connection, int number) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
    if (i == number) return screens.data;
  }
  return nullptr;
}

// An area to capture, or why there is none.
using Choice = std::variant<Rect, std::string>;

class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb::Connection connection, const xcb_screen_t* screen, std::string displayName)
      : connection_(std::move(connection)),
        displayName_(std::move(displayName)),
        display_{connection_.get(), screen, internAtoms(connection_.get()), queryExtensions(connection_.get())},
        grabber_(display_),
        liveList_(display_) {}

  int fileDescriptor() const override { return xcb_get_file_descriptor(connection_.get()); }

  bool handleEvents() override {
    liveList_.takeEvents();
    return !broken();
  }

  ListResult listWindows() override {
    try {
      if (broken()) return lostConnection();
      const std::vector<WindowInfo>& windows = liveList_.windows();
      if (broken()) return lostConnection();
      if (!listed_.windows || listed_.version != liveList_.generation()) {
        auto entries = std::make_shared<std::vector<Window>>();
        entries->reserve(windows.size());
        for (const WindowInfo& window : windows) entries->push_back(listed(window));
        listed_ = {std::move(entries), liveList_.generation()};
      }
      return listed_;
    } catch (const std::exception& error) {
      return Failure{std::string("could not list windows: ") + error.what()};
    }
  }

  void releaseMemory() override {
    grabber_.releaseMemory();
    pngFile_.releaseMemory();
  }

  CaptureResult capture(const CaptureRequest& request) override {
    try {
      if (broken()) return lostConnection();
      const Choice choice = choose(request);
      if (broken()) return lostConnection();
      if (const auto* reason = std::get_if<std::string>(&choice)) return Failure{*reason};
      return captureArea(std::get<Rect>(choice), request.out);
    } catch (const std::exception& error) {
      return Failure{std::string("capture failed: ") + error.what()};
    }
  }

 private:
  bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  Failure lostConnection() const { return {"lost the connection to X display " + displayName_}; }

  Choice choose(const CaptureRequest& request) {
    if (request.screen) return mainDisplayArea(display_);
    const std::vector<WindowInfo> windows = visibleWindows(display_);
    if (request.windowID) return chooseById(windows, *request.windowID);
    if (request.app) return chooseByApp(windows, *request.app);
    for (const WindowInfo& window : windows) {
      if (window.focused) return onScreen(window.rect);
    }
    if (windows.empty()) return std::string("no window is on screen");
    return onScreen(windows.front().rect);
  }

  // A client window, or the frame a manager put around one.
  Choice chooseById(const std::vector<WindowInfo>& windows, std::int64_t id) {
    const std::string notOnScreen = "no window with id " + std::to_string(id) + " is on screen";
    if (id <= 0 || id > std::numeric_limits<xcb_window_t>::max()) return notOnScreen;
    const auto window = static_cast<xcb_window_t>(id);
    std::vector<xcb_window_t> clients;
    for (const WindowInfo& info : windows) {
      if (info.id == window) return onScreen(info.rect, notOnScreen);
      clients.push_back(info.id);
    }
    for (const xcb_window_t frame : topLevelAncestors(display_, clients)) {
      if (frame != window) continue;
      if (auto rect = windowRect(display_, frame)) return onScreen(*rect, notOnScreen);
    }
    return notOnScreen;
  }

  Choice chooseByApp(const std::vector<WindowInfo>& windows, const std::string& app) {
    const std::string query = foldCase(app);
    for (const WindowInfo& window : windows) {
      if (namesMatchApp(window.appNames(), query)) return onScreen(window.rect);
    }
    return "no window of an app matching \"" + platform::toValidUtf8(app) + "\"";
  }

  Choice onScreen(const Rect& rect, const std::string& notOnScreen = "the window is not on screen") {
    const Rect visible = intersection(rect, screenRect(display_));
    if (visible.empty()) return notOnScreen;
    return visible;
  }

  CaptureResult captureArea(const Rect& area, const std::string& out) {
    std::string error;
    const std::optional<Image> image = grabber_.grab(area, error);
    if (!image) return Failure{error};
    return pngFile_.write(*image, out);
  }

  xcb::Connection connection_;
  std::string displayName_;
  DisplayContext display_;
  ScreenGrabber grabber_;
  PngFile pngFile_;
  LiveWindowList liveList_;
  WindowList listed_;  // liveList_'s windows as listed, for its generation
};

}  // namespace

std::unique_ptr<Desktop> openX11Desktop(const std::string& display, std::string& error) {
  int number = 0;
  xcb::Connection connection(xcb_connect(display.c_str(), &number));
  if (xcb_connection_has_error(connection.get())) {
    error = "cannot open X display " + display;
    return nullptr;
  }
  const xcb_screen_t* screen = screenNumber(connection.get(), number);
  if (screen == nullptr) {
    error = "X display " + display + " has no screen " + std::to_string(number);
    return nullptr;
  }
  if (isXwayland(connection.get())) {
    error = "X display " + display +
            " is Xwayland, whose root window shows nothing of the screen, and no Wayland session was found "
            "(WAYLAND_DISPLAY is not set and XDG_RUNTIME_DIR holds no wayland-* socket)";
    return nullptr;
  }
  try {
    return std::make_unique<X11Desktop>(std::move(connection), screen, display);
  } catch (const std::exception& failed) {
    error = "cannot use X display " + display + ": " + failed.what();
    return nullptr;
  }
}

}  // namespace companion
