#include "Companion/Wayland/WaylandScreen.h"

#include <algorithm>

#include "Companion/Wayland/RegionCapture.h"

#include <variant>

namespace companion::wayland {
namespace {

constexpr std::uint32_t screencopyVersion = 3;

}  // namespace

platform::Result<std::unique_ptr<WaylandScreen>> WaylandScreen::open(const std::string& display) {
  std::unique_ptr<WaylandScreen> screen(new WaylandScreen);
  TRY_ASSIGN(screen->connection_, Connection::open(display));
  const Deadline deadline = Deadline::after(setupTimeout);
  TRY_ASSIGN(screen->globals_, Globals::fetch(*screen->connection_, deadline));
  const Global* screencopy = screen->globals_->find(zwlr_screencopy_manager_v1_interface.name);
  const Global* shm = screen->globals_->find(wl_shm_interface.name);
  if (screencopy == nullptr || shm == nullptr) {
    return platform::failure(
        "cannot capture on the Wayland display " + display + ": the compositor offers no " +
        (screencopy == nullptr ? "wlr-screencopy (zwlr_screencopy_manager_v1)" : "shared memory (wl_shm)"));
  }
  screen->screencopy_.reset(screen->globals_->bind<zwlr_screencopy_manager_v1>(
      *screencopy, &zwlr_screencopy_manager_v1_interface, screencopyVersion));
  screen->shm_.reset(screen->globals_->bind<wl_shm>(*shm, &wl_shm_interface, 1));
  TRY_ASSIGN(screen->outputs_, Outputs::bind(*screen->connection_, *screen->globals_, deadline));
  return screen;
}

Failure WaylandScreen::lostConnection() const {
  return {"lost the connection to the Wayland display " + connection_->name()};
}

const Output* WaylandScreen::outputNamedOrFirst(const std::string& name) const {
  if (const Output* output = outputs_->named(name)) return output;
  return outputs_->all().empty() ? nullptr : outputs_->all().front().get();
}

std::vector<OutputPixels> WaylandScreen::outputPixels() const {
  std::vector<OutputPixels> all;
  for (const auto& output : outputs_->all()) {
    const bool quarterTurn = (output->transform & 1) != 0;  // a capture comes upright
    const auto width = static_cast<std::uint32_t>(std::max(quarterTurn ? output->modeHeight : output->modeWidth, 0));
    const auto height = static_cast<std::uint32_t>(std::max(quarterTurn ? output->modeWidth : output->modeHeight, 0));
    const Rect area = output->area();
    if (area.empty() || width == 0 || height == 0) continue;
    all.push_back({area, width, height});
  }
  return all;
}

CaptureResult WaylandScreen::captureOutput(const Output& output, const std::string& out,
                                           std::optional<std::uint32_t> maxEdge) {
  ScreenshotResult shot = copyOutput(*connection_, screencopy_.get(), shm_.get(), output.proxy.get(), std::nullopt,
                                     Deadline::after(captureTimeout), spare_);
  if (const auto* error = std::get_if<std::string>(&shot)) return Failure{*error};
  Screenshot& screenshot = std::get<Screenshot>(shot);
  const Frame& frame = screenshot.frame;
  CaptureResult written = usableAsIs(frame)
                              ? pngFile_.write({frame.data, frame.width, frame.height, frame.stride}, out, maxEdge)
                              : pngFile_.write(converted(frame).image(), out, maxEdge);
  spare_ = std::move(screenshot.memory);
  return written;
}

CaptureResult WaylandScreen::captureArea(const Rect& area, const std::string& out, std::optional<std::uint32_t> maxEdge,
                                         const std::string& notOnScreen) {
  std::vector<Rect> areas;
  for (const auto& output : outputs_->all()) areas.push_back(output->area());
  const RegionPlan plan = planRegion(area, areas);
  if (plan.pieces.empty()) return Failure{notOnScreen};
  const Deadline deadline = Deadline::after(captureTimeout);
  std::vector<OwnedImage> images;
  for (const Piece& piece : plan.pieces) {
    ScreenshotResult shot = copyOutput(*connection_, screencopy_.get(), shm_.get(),
                                       outputs_->all()[piece.output]->proxy.get(), piece.local, deadline, spare_);
    if (const auto* error = std::get_if<std::string>(&shot)) return Failure{*error};
    Screenshot& screenshot = std::get<Screenshot>(shot);
    const Frame& frame = screenshot.frame;
    if (plan.pieces.size() == 1 && usableAsIs(frame)) {
      CaptureResult written = pngFile_.write({frame.data, frame.width, frame.height, frame.stride}, out, maxEdge);
      spare_ = std::move(screenshot.memory);
      return written;
    }
    images.push_back(converted(frame));
    spare_ = std::move(screenshot.memory);
  }
  if (images.size() == 1) return pngFile_.write(images.front().image(), out, maxEdge);
  return pngFile_.write(compose(plan, images).image(), out, maxEdge);
}

}  // namespace companion::wayland
