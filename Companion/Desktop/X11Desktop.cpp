// The desktop as seen through one XCB connection.

#include "Companion/Desktop/AppMatch.h"
#include "Companion/Desktop/Desktop.h"
#include "Companion/Desktop/DisplayContext.h"
#include "Companion/Desktop/LiveWindowList.h"
#include "Companion/Desktop/MainDisplay.h"
#include "Companion/Desktop/PngEncoder.h"
#include "Companion/Desktop/ScreenGrabber.h"
#include "Companion/Desktop/WindowList.h"
#include "Companion/Desktop/Xcb.h"
#include "Platform/Files.h"
#include "Platform/Utf8.h"
#include "ShotluxCLI/Contract.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <variant>

namespace companion {
namespace {

// Members of a listed window beyond those the tool prints; agents use them.
constexpr std::string_view keyX = "x";
constexpr std::string_view keyY = "y";
constexpr std::string_view keyPid = "pid";
constexpr std::string_view keyFocused = "focused";

// The answer to a request that could not be met; callers get this object, not an exception.
nlohmann::json failure(std::string message) {
  return {{contract::keyOk, false}, {contract::keyError, std::move(message)}};
}

nlohmann::json windowJson(const WindowInfo& window) {
  nlohmann::json json = {
      {contract::keyId, window.id},          {contract::keyApp, window.app()},
      {contract::keyTitle, window.title},    {contract::keyWidth, window.rect.width},
      {contract::keyHeight, window.rect.height}, {keyX, window.rect.x},
      {keyY, window.rect.y},                 {keyFocused, window.focused},
  };
  // Without a known pid the member is absent, not null.
  if (window.pid) json[keyPid] = *window.pid;
  return json;
}

// Files are created as any program creates them: 0666 less the umask.
mode_t newFileMode() {
  // umask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
  // gives 0644. The result is kept from construction on, so a later change of the mask is not
  // followed.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The screen returned lies in the connection's setup data and lives as long as the connection. A
// number past the last screen gives nullptr.
const xcb_screen_t* screenNumber(xcb_connection_t* connection, int number) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
    if (i == number) return screens.data;
  }
  return nullptr;
}

// An area to capture, or why there is none.
using Choice = std::variant<Rect, std::string>;

// Answers list and capture requests over a connection it owns. A capture goes from choose, which
// gives an area or a reason, to captureArea, which grabs, encodes and writes it. Listing uses
// liveList_, which handleEvents keeps fed, while a capture queries the windows afresh. Exceptions
// in either request become failure responses.
class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb::Connection connection, const xcb_screen_t* screen, std::string displayName)
      : connection_(std::move(connection)),
        displayName_(std::move(displayName)),
        display_{connection_.get(), screen, internAtoms(connection_.get()), queryExtensions(connection_.get())},
        grabber_(display_),
        liveList_(display_),
        fileMode_(newFileMode()) {}

  int fileDescriptor() const override { return xcb_get_file_descriptor(connection_.get()); }

  // False tells the caller that the connection is gone; an XCB connection does not recover from an
  // error.
  bool handleEvents() override {
    liveList_.takeEvents();
    return !broken();
  }

  nlohmann::json listWindows() override {
    try {
      if (broken()) return lostConnection();
      const std::vector<WindowInfo>& windows = liveList_.windows();
      // Asked again because the connection may fail while the list is being brought up to date,
      // and the windows would then prove nothing.
      if (broken()) return lostConnection();
      // The JSON is rebuilt only when the generation has moved. The null test covers the first
      // call, when listedGeneration_ is still 0 and could equal the real one.
      if (listed_.is_null() || listedGeneration_ != liveList_.generation()) {
        nlohmann::json entries = nlohmann::json::array();
        for (const WindowInfo& window : windows) entries.push_back(windowJson(window));
        listed_ = {{contract::keyOk, true}, {contract::keyWindows, std::move(entries)}};
        listedGeneration_ = liveList_.generation();
      }
      return listed_;
    } catch (const std::exception& error) {
      return failure(std::string("could not list windows: ") + error.what());
    }
  }

  nlohmann::json capture(const CaptureRequest& request) override {
    try {
      if (broken()) return lostConnection();
      const Choice choice = choose(request);
      // Comes before the reason is read: a connection lost during choose could otherwise pass for
      // a missing window.
      if (broken()) return lostConnection();
      if (const auto* reason = std::get_if<std::string>(&choice)) return failure(*reason);
      return captureArea(std::get<Rect>(choice), request.out);
    } catch (const std::exception& error) {
      return failure(std::string("capture failed: ") + error.what());
    }
  }

 private:
  bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  nlohmann::json lostConnection() const { return failure("lost the connection to X display " + displayName_); }

  // The first of screen, id, app that is set decides, and the others are ignored. With none set it
  // is the focused window, else the first in the list.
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
    // Checked before the cast, which would wrap: 4294967297 would become window 1. Zero is X's "no
    // window".
    if (id <= 0 || id > std::numeric_limits<xcb_window_t>::max()) return notOnScreen;
    const auto window = static_cast<xcb_window_t>(id);
    std::vector<xcb_window_t> clients;
    for (const WindowInfo& info : windows) {
      if (info.id == window) return onScreen(info.rect, notOnScreen);
      // Gathered on the way, so that the frame lookup below has all the clients when none of them
      // has the id.
      clients.push_back(info.id);
    }
    for (const xcb_window_t frame : topLevelAncestors(display_, clients)) {
      if (frame != window) continue;
      // The frame may have gone since it was found; without a rect the loop goes on and ends in
      // the same message.
      if (auto rect = windowRect(display_, frame)) return onScreen(*rect, notOnScreen);
    }
    return notOnScreen;
  }

  Choice chooseByApp(const std::vector<WindowInfo>& windows, const std::string& app) {
    const std::string query = foldCase(app);
    for (const WindowInfo& window : windows) {
      // The first match is final: if it lies off screen the request fails, even when a later
      // window of the app is visible.
      if (windowMatchesApp(window, query)) return onScreen(window.rect);
    }
    return "no window of an app matching \"" + platform::toValidUtf8(app) + "\"";
  }

  // Clips to the screen, so the captured image can be smaller than the window: on a screen 1280
  // wide, a window at x 1200 with width 200 keeps 80.
  Choice onScreen(const Rect& rect, const std::string& notOnScreen = "the window is not on screen") {
    const Rect visible = intersection(rect, screenRect(display_));
    if (visible.empty()) return notOnScreen;
    return visible;
  }

  nlohmann::json captureArea(const Rect& area, const std::string& out) {
    std::string error;
    const std::optional<Image> image = grabber_.grab(area, error);
    if (!image) return failure(error);
    const auto png = encoder_.encode(image->pixels, image->width, image->height, image->stride);
    // Empty output is how a failed encoding shows, as no PNG has zero bytes.
    if (png.empty()) return failure("cannot encode the image as PNG");
    // Borrows png's memory, so png has to outlive the write.
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // Zero means written; any other value is an error number for strerror.
    if (const int written = platform::writeFileAtomically(out, bytes, fileMode_); written != 0) {
      return failure("cannot write " + out + ": " + std::strerror(written));
    }
    return {{contract::keyOk, true},
            {contract::keyPath, out},
            {contract::keyWidth, image->width},
            {contract::keyHeight, image->height}};
  }

  // The order of these members matters. display_ queries atoms and extensions through connection_,
  // and grabber_ and liveList_ are built from display_. Destruction runs backwards, so the
  // connection closes after all that use it.
  xcb::Connection connection_;
  std::string displayName_;
  DisplayContext display_;
  ScreenGrabber grabber_;
  PngEncoder encoder_;
  LiveWindowList liveList_;
  nlohmann::json listed_;  // the response for liveList_'s current generation
  std::uint64_t listedGeneration_ = 0;
  mode_t fileMode_;
};

}  // namespace

std::unique_ptr<Desktop> Desktop::open(std::string& error) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // Looked up just to word the message; without DISPLAY the result is nullptr either way.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    error = wayland != nullptr && *wayland != '\0'
                ? "no X display: WAYLAND_DISPLAY is set but DISPLAY is not; Wayland sessions without X11 are "
                  "not supported yet"
                : "no X display: DISPLAY is not set";
    return nullptr;
  }
  int number = 0;
  // Fills number with the screen named in the display string: ":0.1" gives 1.
  xcb::Connection connection(xcb_connect(display, &number));
  // xcb_connect returns an object even on failure, so the error has to be asked for; a null test
  // would not show it.
  if (xcb_connection_has_error(connection.get())) {
    error = "cannot open X display " + std::string(display);
    return nullptr;
  }
  const xcb_screen_t* screen = screenNumber(connection.get(), number);
  if (screen == nullptr) {
    error = "X display " + std::string(display) + " has no screen " + std::to_string(number);
    return nullptr;
  }
  try {
    // screen stays valid across the move, since the same XCB connection changes owner. If the
    // constructor throws, the connection is released while unwinding.
    return std::make_unique<X11Desktop>(std::move(connection), screen, display);
  } catch (const std::exception& failed) {
    error = "cannot use X display " + std::string(display) + ": " + failed.what();
    return nullptr;
  }
}

}  // namespace companion
