/*
 * Captures outputs, single windows and areas of a Wayland display. Setup finds the compositor's
 * globals, insists on screencopy and shared memory, and binds the newer image-copy protocols where
 * offered. Whole outputs and windows go through copyFrom when those protocols exist; areas are
 * copied from each output by screencopy and composed. Each copy's memory is kept in spare_ and
 * offered to the next copy.
 */
#include "Companion/Wayland/WaylandScreen.h"

#include "Companion/Wayland/RegionCapture.h"

#include <algorithm>

namespace companion::wayland {
namespace {

constexpr std::uint32_t screencopyVersion = 3;

}  // namespace

platform::Result<std::unique_ptr<WaylandScreen>> WaylandScreen::open(const std::string& display) {
  TRY_ASSIGN(std::unique_ptr<Connection> connection, Connection::open(display));
  return on(std::move(connection));
}

// Takes over the connection. One deadline covers both fetching the globals and binding the
// outputs, so a slow compositor cannot use up setupTimeout twice.
platform::Result<std::unique_ptr<WaylandScreen>> WaylandScreen::on(std::unique_ptr<Connection> connection) {
  std::unique_ptr<WaylandScreen> screen(new WaylandScreen);
  screen->connection_ = std::move(connection);
  // Read through the screen, because `connection` is null after the move.
  const std::string& display = screen->connection_->name();
  const Deadline deadline = Deadline::after(setupTimeout);
  TRY_ASSIGN(screen->globals_, Globals::fetch(*screen->connection_, deadline));
  const Global* screencopy = screen->globals_->find(zwlr_screencopy_manager_v1_interface.name);
  const Global* shm = screen->globals_->find(wl_shm_interface.name);
  // Both are required even where the newer protocols exist: grabArea uses screencopy, and every
  // copy is given wl_shm. If both are missing, the message names screencopy.
  if (screencopy == nullptr || shm == nullptr) {
    return platform::failure(
        "cannot capture on the Wayland display " + display + ": the compositor offers no " +
        (screencopy == nullptr ? "wlr-screencopy (zwlr_screencopy_manager_v1)" : "shared memory (wl_shm)"));
  }
  screen->screencopy_.reset(screen->globals_->bind<zwlr_screencopy_manager_v1>(
      *screencopy, &zwlr_screencopy_manager_v1_interface, screencopyVersion));
  screen->shm_.reset(screen->globals_->bind<wl_shm>(*shm, &wl_shm_interface, 1));
  // Must come before Outputs::bind, whose roundtrip also brings in the toplevels bound here.
  screen->bindImageCopyCapture();
  TRY_ASSIGN(screen->outputs_, Outputs::bind(*screen->connection_, *screen->globals_, deadline));
  return screen;
}

// Each of these globals is optional: one not offered leaves its pointer null, and grabOutput then
// falls back to screencopy.
void WaylandScreen::bindImageCopyCapture() {
  if (const Global* manager = globals_->find(ext_image_copy_capture_manager_v1_interface.name)) {
    copyCapture_.reset(
        globals_->bind<ext_image_copy_capture_manager_v1>(*manager, &ext_image_copy_capture_manager_v1_interface, 1));
  }
  if (const Global* outputs = globals_->find(ext_output_image_capture_source_manager_v1_interface.name)) {
    outputSources_.reset(globals_->bind<ext_output_image_capture_source_manager_v1>(
        *outputs, &ext_output_image_capture_source_manager_v1_interface, 1));
  }
  if (const Global* toplevels = globals_->find(ext_foreign_toplevel_image_capture_source_manager_v1_interface.name)) {
    toplevelSources_.reset(globals_->bind<ext_foreign_toplevel_image_capture_source_manager_v1>(
        *toplevels, &ext_foreign_toplevel_image_capture_source_manager_v1_interface, 1));
  }
  // The toplevels already open are announced in the outputs' roundtrip.
  toplevels_ = ExtToplevels::bind(*globals_);
}

Failure WaylandScreen::lostConnection() const {
  return {"lost the connection to the Wayland display " + connection_->name()};
}

// In the order of outputs_->all(): grabArea uses the plan's output numbers as indexes into that
// list.
std::vector<Rect> WaylandScreen::outputAreas() const {
  std::vector<Rect> areas;
  for (const auto& output : outputs_->all()) areas.push_back(output->area());
  return areas;
}

const Output* WaylandScreen::outputNamedOrFirst(const std::string& name) const {
  if (const Output* output = outputs_->named(name)) return output;
  return outputs_->all().empty() ? nullptr : outputs_->all().front().get();
}

std::vector<OutputPixels> WaylandScreen::outputPixels() const { return outputs_->pixels(); }

// If encoderImage leaves grab.owned empty, the image still points at pixels the grab does not own.
// Their memory moves to spare_, which the next copy may write to, so such a grab has to be used
// before then.
Grab WaylandScreen::keep(Screenshot shot, const Rect& shows) {
  Grab grab{{}, shows};
  grab.image = encoderImage(shot.pixels, grab.owned);
  spare_ = std::move(shot.memory);
  return grab;
}

// An unknown identifier may belong to a window opened since the last events were read, so one
// roundtrip fetches news before the second lookup. Null means no support, an empty identifier, a
// failed roundtrip or no such window.
const ExtToplevel* WaylandScreen::grabbableToplevel(std::string_view identifier) {
  if (!grabsToplevels() || identifier.empty()) return nullptr;
  if (const ExtToplevel* toplevel = toplevels_->withIdentifier(identifier)) return toplevel;
  if (!connection_->roundtrip(platform::Deadline::after(setupTimeout))) return nullptr;
  return toplevels_->withIdentifier(identifier);
}

// Uses toplevelSources_ unchecked, so `toplevel` should come from grabbableToplevel, which gives
// null where windows cannot be grabbed.
platform::Result<Grab> WaylandScreen::grabToplevel(const ExtToplevel& toplevel, const Rect& shows) {
  return copyFrom(
      ext_foreign_toplevel_image_capture_source_manager_v1_create_source(toplevelSources_.get(), toplevel.handle.get()),
      shows);
}

platform::Result<Grab> WaylandScreen::copyFrom(ext_image_capture_source_v1* created, const Rect& shows) {
  // Takes ownership of `created`. The lambda's scope destroys the source before the flush below,
  // so that request goes out with it; the result is examined only afterwards, so a failed copy is
  // flushed too.
  platform::Result<Screenshot> shot = [&] {
    const Proxy<ext_image_capture_source_v1> source(created);
    return copySource(*connection_, copyCapture_.get(), shm_.get(), source.get(),
                      platform::Deadline::after(captureTimeout), spare_);
  }();
  // The session's end is sent now, not with the next request, which may be
  // long in coming: until the compositor hears of it, it keeps capturing
  // the source (sway renders the window off screen at each change, and
  // another client's first frame of it waits for the window to change). A
  // failure here shows again at the next request.
  (void)connection_->flush(platform::Deadline::after(captureTimeout));
  TRY_ASSIGN(Screenshot copied, std::move(shot));
  return keep(std::move(copied), shows);
}

platform::Result<Grab> WaylandScreen::grabOutput(const Output& output) {
  if (copyCapture_ && outputSources_) {  // the standard protocol, where offered
    return copyFrom(ext_output_image_capture_source_manager_v1_create_source(outputSources_.get(), output.proxy.get()),
                    output.area());
  }
  // Here nullopt stands for the whole output, where grabArea passes a piece of it.
  TRY_ASSIGN(Screenshot shot, copyOutput(*connection_, screencopy_.get(), shm_.get(), output.proxy.get(), std::nullopt,
                                         platform::Deadline::after(captureTimeout), spare_));
  return keep(std::move(shot), output.area());
}

platform::Result<std::optional<Grab>> WaylandScreen::grabArea(const Rect& area) {
  const RegionPlan plan = planRegion(area, outputAreas());
  // Success without an image, distinct from a failed capture.
  if (plan.pieces.empty()) return std::nullopt;
  // Shared by all pieces, so an area across three outputs gets no more time than one on a single
  // output.
  const auto deadline = platform::Deadline::after(captureTimeout);
  std::vector<Frame> images;
  for (const Piece& piece : plan.pieces) {
    TRY_ASSIGN(Screenshot shot, copyOutput(*connection_, screencopy_.get(), shm_.get(),
                                           outputs_->all()[piece.output]->proxy.get(), piece.local, deadline, spare_));
    Grab grab = keep(std::move(shot), plan.bounds);
    // A single piece already is the whole result, so composing is skipped.
    if (plan.pieces.size() == 1) return grab;
    // Each piece becomes a frame of its own before the next round, because that round's copy is
    // handed the memory this one's pixels may lie in.
    images.push_back(grab.owned.pixels.empty() ? toBgrx(grab.image.pixels, grab.image.stride, PixelOrder::bgrx,
                                                        {0, 0, grab.image.width, grab.image.height})
                                               : std::move(grab.owned));
  }
  // `images` holds one frame per piece, in the plan's order.
  return Grab::of(compose(plan, images), plan.bounds);
}

}  // namespace companion::wayland
