// The desktop as seen through one XCB connection.

#include "Companion/X11/X11Desktop.h"

#include "Companion/Desktop/Capture.h"
#include "Companion/X11/DisplayContext.h"
#include "Companion/X11/LiveWindowList.h"
#include "Companion/X11/Monitors.h"
#include "Companion/X11/ScreenGrabber.h"
#include "Companion/X11/ServerWatchdog.h"
#include "Companion/X11/WindowList.h"
#include "Companion/X11/WindowPixmap.h"
#include "Companion/X11/Xcb.h"
#include "Companion/X11/Xwayland.h"
#include "Platform/Files.h"
#include "Platform/Result.h"

#include <cerrno>
#include <exception>
#include <limits>
#include <string_view>
#include <unistd.h>
#include <variant>

namespace companion {
namespace {

// In the pixels of the captures: the part on the screen, placed on its monitor.
Window listed(const WindowInfo& info, const ScreenLayout& layout) {
  return {.id = info.id,
          .app = info.app(),
          .title = info.title,
          .rect = onItsMonitor(info.rect, layout),
          .pid = info.pid,
          .focused = info.focused};
}

const xcb_screen_t* screenNumber(xcb_connection_t* connection, int number) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
    if (i == number) return screens.data;
  }
  return nullptr;
}

Candidate candidateOf(const WindowInfo& info) {
  return {.id = info.id,
          .rect = info.rect,
          .focused = info.focused,
          .appNames = info.appNames(),
          .title = info.title,
          .skippedByDefault = info.dockOrDesktop};
}

class X11Desktop final : public CapturingDesktop {
 public:
  // `watchdog` watches `connection`, which `display` describes.
  X11Desktop(xcb::Connection connection, std::unique_ptr<ServerWatchdog> watchdog, const DisplayContext& display,
             std::string displayName)
      : connection_(std::move(connection)),
        watchdog_(std::move(watchdog)),
        displayName_(std::move(displayName)),
        display_(display),
        grabber_(display_, watchdog_.get()),
        liveList_(display_) {}

  int fileDescriptor() const override { return xcb_get_file_descriptor(connection_.get()); }

  bool handleEvents() override {
    const ServerWatchdog::Guard guard(*watchdog_);
    liveList_.takeEvents();
    return !broken();
  }

  ListResult listWindows() override {
    const ServerWatchdog::Guard guard(*watchdog_);
    try {
      if (broken()) return lostConnection();
      const std::vector<WindowInfo>& windows = liveList_.windows();
      if (broken()) return lostConnection();
      // The monitors are asked for only with a fresh look: any change to
      // them comes as an event that makes one (see LiveWindowList).
      if (!listed_.windows || listed_.version != liveList_.generation()) {
        const ScreenLayout layout = screenLayout(display_);
        if (broken()) return lostConnection();
        auto entries = std::make_shared<std::vector<Window>>();
        entries->reserve(windows.size());
        for (const WindowInfo& window : windows) entries->push_back(listed(window, layout));
        listed_ = {std::move(entries), liveList_.generation()};
      }
      return listed_;
    } catch (const std::exception& error) {
      return platform::failure(std::string("could not list windows: ") + error.what());
    }
  }

  // The server's part of a capture runs under the watchdog, each step on its
  // own; encoding and writing the file are no waits on it (the stripes of a
  // large grab, collected while it is encoded, guard their own).
  CaptureResult capture(const CaptureRequest& request) override {
    try {
      return CapturingDesktop::capture(request);
    } catch (const std::exception& error) {
      return platform::failure(std::string("capture failed: ") + error.what());
    }
  }

 private:
  void releaseGrabMemory() override { grabber_.releaseMemory(); }

  bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  tl::unexpected<Failure> lostConnection() const {
    if (watchdog_->fired()) return platform::failure(serverDidNotAnswer);
    return platform::failure("lost the connection to X display " + displayName_);
  }

  platform::Result<> stillConnected() const {
    if (broken()) return lostConnection();
    return {};
  }

  // The windows as kept from events, as a list is; a window capture is
  // clipped to the whole screen, not to one monitor.
  platform::Result<Scene> scene() override {
    const ServerWatchdog::Guard guard(*watchdog_);
    TRY(stillConnected());
    Scene scene{{}, {screenRect(display_)}};
    for (const WindowInfo& window : liveList_.windows()) scene.windows.push_back(candidateOf(window));
    TRY(stillConnected());
    return scene;
  }

  // The frame a window manager put around a listed client.
  platform::Result<std::optional<Candidate>> unlistedWindow(std::int64_t id) override {
    if (id <= 0 || id > std::numeric_limits<xcb_window_t>::max()) return std::nullopt;
    const ServerWatchdog::Guard guard(*watchdog_);
    std::vector<xcb_window_t> clients;
    for (const WindowInfo& info : liveList_.windows()) clients.push_back(info.id);
    for (const xcb_window_t frame : topLevelAncestors(display_, clients)) {
      if (frame != static_cast<xcb_window_t>(id)) continue;
      if (auto rect = windowRect(display_, frame)) return Candidate{.id = id, .rect = *rect};
    }
    TRY(stillConnected());
    return std::nullopt;
  }

  platform::Result<Grab> grabScreen() override {
    const ServerWatchdog::Guard guard(*watchdog_);  // the monitors are asked for too
    TRY(stillConnected());
    return grabArea(mainDisplayArea(display_), XCB_WINDOW_NONE);
  }

  // Only the part on screen is grabbed.
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect& visible) override {
    TRY_ASSIGN(Grab grab, grabArea(visible, static_cast<xcb_window_t>(window.id)));
    return grab;
  }

  // `area` of the screen, which shows `window` (none: the screen itself).
  platform::Result<Grab> grabArea(const Rect& area, xcb_window_t window) {
    const ServerWatchdog::Guard guard(*watchdog_);
    TRY(stillConnected());
    std::optional<Image> own;
    if (window != XCB_WINDOW_NONE) own = grabOwnPixels(area, window);
    platform::Result<Image> image = own ? platform::Result<Image>(*own) : grabber_.grab(grabber_.screen(), area);
    TRY(stillConnected());
    TRY_ASSIGN(const Image shown, std::move(image));
    // A large grab is still arriving while it is encoded.
    Grab grab{shown, area};
    grab.finish = [this]() -> platform::Result<> {
      if (auto finished = grabber_.finishGrab(); !finished) {
        TRY(stillConnected());
        return finished;
      }
      return {};
    };
    return grab;
  }

  // Under a compositing manager, the window's pixels even where others cover
  // it: from the pixmap of its frame (or of itself, when not reparented).
  // Nothing when that cannot be had: the screen is read instead.
  std::optional<Image> grabOwnPixels(const Rect& area, xcb_window_t window) {
    if (!compositingManagerRuns(display_)) return std::nullopt;
    const xcb_window_t topLevel = topLevelAncestors(display_, {window}).front();
    const std::optional<WindowPixmap> pixmap = WindowPixmap::name(display_, topLevel);
    if (!pixmap) return std::nullopt;
    const Rect& covered = pixmap->rect();
    const Rect inside = intersection(area, covered);
    if (inside != area) return std::nullopt;
    auto image =
        grabber_.grab(pixmap->source(), {inside.x - covered.x, inside.y - covered.y, inside.width, inside.height});
    if (!image) return std::nullopt;
    return *image;
  }

  xcb::Connection connection_;
  std::unique_ptr<ServerWatchdog> watchdog_;  // stopped before the connection closes
  std::string displayName_;
  DisplayContext display_;
  ScreenGrabber grabber_;
  LiveWindowList liveList_;
  WindowList listed_;  // liveList_'s windows as listed, for its generation
};

}  // namespace

namespace {

// An Xauthority file is a few entries; anything much larger is not one.
constexpr std::size_t largestAuthorityFile = 1 << 16;

std::string hostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The credentials the file holds for `display`, empty ones when it holds none
// (or there is no such file: the server may need none). Only a file of the
// user's own is read: the daemon offers no one else's credentials.
platform::Result<XCredentials> credentialsFromFile(const std::string& display, const std::string& file) {
  if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT) return XCredentials{};
  const auto content =
      platform::readRegularFile(file, largestAuthorityFile, platform::Symlinks::follow, platform::Owner::currentUser);
  if (!content)
    return platform::failure("cannot read the X authority file " + file +
                             " (not a small regular file of the user's own)");
  return credentialsFor(*content, display, hostName()).value_or(XCredentials{});
}

OpenedDesktop openConnected(const std::string& display, const std::optional<XCredentials>& credentials);

}  // namespace

OpenedDesktop openX11Desktop(const std::string& display) { return openConnected(display, std::nullopt); }

OpenedDesktop openX11DesktopWithAuthority(const std::string& display, const std::string& authorityFile) {
  TRY_ASSIGN(const XCredentials credentials, credentialsFromFile(display, authorityFile));
  return openConnected(display, credentials);
}

namespace {

OpenedDesktop openConnected(const std::string& display, const std::optional<XCredentials>& credentials) {
  TRY_ASSIGN(const ServerConnection connected, connectWithin(display, credentials));
  const int number = connected.screen;
  xcb::Connection connection(connected.connection);
  if (xcb_connection_has_error(connection.get())) {
    return platform::failure("cannot open X display " + display);
  }
  const xcb_screen_t* screen = screenNumber(connection.get(), number);
  if (screen == nullptr) {
    return platform::failure("X display " + display + " has no screen " + std::to_string(number));
  }
  auto watchdog = std::make_unique<ServerWatchdog>(connection.get());
  try {
    DisplayContext context{connection.get(), screen, {}, {}};
    bool xwayland = false;
    {
      const ServerWatchdog::Guard guard(*watchdog);
      xwayland = isXwayland(connection.get());
      context.atoms = internAtoms(connection.get(), number);
      context.extensions = queryExtensions(connection.get());
    }
    if (watchdog->fired()) {
      return platform::failure(serverDidNotAnswer);
    }
    if (xwayland) {
      return platform::failure(
          "X display " + display +
          " is Xwayland, whose root window shows nothing of the screen, and no Wayland session was found "
          "(WAYLAND_DISPLAY is not set and XDG_RUNTIME_DIR holds no wayland-* socket)");
    }
    return std::make_unique<X11Desktop>(std::move(connection), std::move(watchdog), context, display);
  } catch (const std::exception& failed) {
    return platform::failure("cannot use X display " + display + ": " + failed.what());
  }
}

}  // namespace

}  // namespace companion
