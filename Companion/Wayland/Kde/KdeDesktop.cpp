#include "Companion/Wayland/Kde/KdeDesktop.h"

#include "Companion/Bus/BusCall.h"
#include "Companion/Desktop/Capture.h"
#include "Companion/Wayland/Kde/DesktopEntry.h"
#include "Companion/Wayland/Kde/ScreenShot.h"
#include "Companion/Wayland/Kde/WindowIds.h"
#include "Companion/Wayland/Kde/WindowScript.h"
#include "Companion/Wayland/OutputSpace.h"
#include "Platform/Deadline.h"
#include "Platform/SessionBus.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace companion {
namespace {

using kde::KwinWindow;
using kde::Listing;

using namespace std::chrono_literals;

constexpr auto listTimeout = 3s;
constexpr auto captureTimeout = 6s;
constexpr auto connectTimeout = 2s;
// KWin looks at the applications directories again at most every 1.5 s and
// then rebuilds its cache: measured here, a new entry counts 1.7-1.8 s after
// it was written.
constexpr auto entryNoticedWithin = 4s;

std::vector<std::string> appNames(const KwinWindow& window) {
  return {window.resourceClass, window.resourceName, window.desktopFile};
}

std::string appOf(const KwinWindow& window) {
  return !window.resourceClass.empty() ? window.resourceClass : window.resourceName;
}

class KdeDesktop final : public CapturingDesktop {
 public:
  KdeDesktop(platform::SessionBus bus, std::unique_ptr<kde::WindowScript> script, std::string executable,
             kde::EntryState entry, std::string waylandDisplay)
      : waylandDisplay_(std::move(waylandDisplay)),
        bus_(std::move(bus)),
        script_(std::move(script)),
        executable_(std::move(executable)),
        entry_(std::move(entry)),
        entryNoticedBy_(entry_.written ? std::optional(platform::Deadline::after(entryNoticedWithin)) : std::nullopt) {}

  int fileDescriptor() const override { return sd_bus_get_fd(bus_.get()); }

  bool handleEvents() override {
    int processed = 0;
    while ((processed = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    return processed == 0;
  }

  ListResult listWindows() override {
    TRY_ASSIGN(const Listing current, list());
    // KWin places windows in logical units; its captures come in the outputs' pixels.
    const std::vector<wayland::OutputPixels> outputs =
        outputSpace() ? outputs_->current() : std::vector<wayland::OutputPixels>{};
    auto windows = std::make_shared<std::vector<Window>>();
    for (const KwinWindow& window : current.windows) {
      windows->push_back({.id = ids_.idFor(window.handle),
                          .app = appOf(window),
                          .title = window.caption,
                          .rect = outputs.empty() ? window.frame : wayland::inCapturePixels(window.frame, outputs),
                          .pid = window.pid,
                          .focused = window.active});
    }
    if (!listed_.windows || *listed_.windows != *windows) listed_ = {std::move(windows), listed_.version + 1};
    return listed_;
  }

 private:
  void releaseGrabMemory() override {
    shot_ = {};
    converted_ = {};
  }

  // The listing with the ids it is shown under now.
  platform::Result<Listing> list() {
    TRY_ASSIGN(Listing listing, script_->run(platform::Deadline::after(listTimeout)));
    // Only windows at least partly on screen, as every backend lists them.
    std::erase_if(listing.windows, [&](const KwinWindow& w) { return intersection(w.frame, listing.screen).empty(); });
    std::vector<std::string> handles;
    for (const KwinWindow& window : listing.windows) handles.push_back(window.handle);
    ids_.keepOnly(handles);
    for (const std::string& handle : handles) ids_.idFor(handle);
    return listing;
  }

  platform::Result<Scene> scene() override {
    TRY_ASSIGN(Listing current, list());
    Scene scene{{}, {current.screen}};
    for (KwinWindow& window : current.windows) {
      scene.windows.push_back({.id = ids_.idFor(window.handle),
                               .rect = window.frame,
                               .focused = window.active,
                               .appNames = appNames(window),
                               .title = std::move(window.caption)});
    }
    return scene;
  }

  platform::Result<Grab> grabScreen() override {
    TRY_ASSIGN(kde::ScreenShot shot, screenShot([this](platform::Deadline deadline) {
                 return kde::captureActiveScreen(bus_.get(), deadline);
               }));
    TRY_ASSIGN(const Image image, pixelsOf(std::move(shot)));
    return Grab{image, {0, 0, image.width, image.height}};
  }

  // KWin's image of a window shows its frame, in pixels of its output's scale.
  platform::Result<std::optional<Grab>> grabWindow(const Candidate& window, const Rect&) override {
    const std::string handle = ids_.handleOf(window.id).value_or("");
    TRY_ASSIGN(kde::ScreenShot shot, screenShot([&](platform::Deadline deadline) {
                 return kde::captureWindow(bus_.get(), handle, deadline);
               }));
    if (declined(shot, kde::Declined::noSuchWindow)) return std::nullopt;
    TRY_ASSIGN(Image image, pixelsOf(std::move(shot)));
    // KWin's capture of a decorated window has the shadow around the frame
    // too; what was listed, and what is asked for, is the frame.
    if (const auto box = kde::opaqueFrame(image, window.rect)) image = cropped(image, *box);
    return Grab{image, window.rect};
  }

  template <typename Shoot>
  kde::ScreenShotResult screenShot(Shoot shoot) {
    kde::ScreenShotResult shot = shoot(platform::Deadline::after(captureTimeout));
    // KWin reads the applications directories again only now and then: until
    // it has seen the entry we have just written, it refuses. Ask again while
    // that may still come.
    while (isRefusal(shot) && entryNoticedBy_ && !entryNoticedBy_->passed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      shot = shoot(platform::Deadline::after(captureTimeout));
    }
    if (!isRefusal(shot)) entryNoticedBy_.reset();  // seen: no more waiting, whatever comes later
    return shot;
  }

  static bool declined(const kde::ScreenShot& shot, kde::Declined why) {
    const auto* reason = std::get_if<kde::Declined>(&shot);
    return reason != nullptr && *reason == why;
  }
  static bool isRefusal(const kde::ScreenShotResult& shot) { return shot && declined(*shot, kde::Declined::refused); }

  // The screenshot's pixels, kept until the next one.
  platform::Result<Image> pixelsOf(kde::ScreenShot shot) {
    if (declined(shot, kde::Declined::refused)) return platform::failure(refusal());
    if (declined(shot, kde::Declined::noSuchWindow)) return platform::failure("KWin found no such window to capture");
    shot_ = std::move(std::get<kde::RawImage>(shot));
    const std::optional<Image> image = kde::asBgrx(shot_, converted_);
    if (!image) return platform::failure("KWin sent the screenshot in a pixel format the companion cannot read");
    return *image;
  }

  std::string refusal() const {
    const std::string where = entry_.userEntryPath.empty()
                                  ? "~/.local/share/applications/" + std::string(kde::installedEntryName)
                                  : entry_.userEntryPath;
    std::string message = "KWin refused the screenshot: it serves only programs whose desktop entry has Exec=" +
                          kde::execValue(executable_) +
                          " and X-KDE-DBUS-Restricted-Interfaces=" + kde::screenShotInterface +
                          "; install one (cmake --install puts it into <prefix>/share/applications), e.g. as " + where;
    if (!entry_.writing)
      message += " (the companion could not write it itself: " + entry_.writing.error().message + ")";
    return message;
  }

  // KWin's outputs, connected to when a list first needs them and again after
  // a failure; without them windows are listed in KWin's logical units.
  bool outputSpace() {
    if (outputs_ && outputs_->broken()) outputs_.reset();
    if (!outputs_) {
      if (auto opened = wayland::OutputSpace::open(waylandDisplay_)) outputs_ = std::move(*opened);
    }
    return outputs_ != nullptr;
  }

  std::string waylandDisplay_;
  std::unique_ptr<wayland::OutputSpace> outputs_;
  platform::SessionBus bus_;
  std::unique_ptr<kde::WindowScript> script_;
  std::string executable_;
  kde::EntryState entry_;
  std::optional<platform::Deadline> entryNoticedBy_;
  kde::WindowIds ids_;
  WindowList listed_;
  kde::RawImage shot_;  // the last screenshot, which the grab shows
  Frame converted_;     // its pixels, when they had to be converted
};

}  // namespace

OpenedDesktop openKdeDesktop(const std::string& waylandDisplay) {
  auto bus = platform::SessionBus::connectToSession();
  const auto deadline = platform::Deadline::after(connectTimeout);
  if (!bus || !driveBus(
                  bus->get(), [&bus] { return sd_bus_is_ready(bus->get()) > 0; }, deadline)) {
    return platform::failure(
        "cannot capture on KDE Plasma: the companion cannot connect to the session bus, through which KWin "
        "serves screenshots and window lists (is DBUS_SESSION_BUS_ADDRESS exported to it?)");
  }
  if (!bus->nameHasOwner("org.kde.KWin", std::max(deadline, platform::Deadline::after(100ms))).value_or(false)) {
    return platform::failure(
        "cannot capture on KDE Plasma: KWin (org.kde.KWin) is not on the session bus the companion uses");
  }
  TRY_ASSIGN(auto script, kde::WindowScript::create(bus->get()));
  const std::string executable = kde::ownExecutable().value_or("");
  kde::EntryState entry;
  if (!executable.empty()) {
    entry = kde::ensureDesktopEntry(executable);
  } else {
    entry.writing = platform::failure("cannot read its own path from /proc/self/exe");
  }
  return std::make_unique<KdeDesktop>(std::move(*bus), std::move(script), executable, std::move(entry), waylandDisplay);
}

}  // namespace companion
