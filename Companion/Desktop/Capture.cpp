/*
 * A screen request is grabbed whole; any other request picks a window from the backend's scene,
 * grabs it and narrows the image to its visible part. The image only points at its pixels, so the
 * CroppedGrab stays alive in capture() until the file is written and the grab finished. A failure
 * at any step becomes the capture's result.
 */
#include "Companion/Desktop/Capture.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace companion {
namespace {

using platform::failure;

// Rows counted from the top of a crop, for an image whose rows still arrive.
class OffsetArrival final : public RowArrival {
 public:
  OffsetArrival(RowArrival& rows, std::uint32_t offset) : rows_(rows), offset_(offset) {}
  // For a crop starting at row 30, waiting for its first 10 rows waits for 40 of the grab's.
  bool awaitRows(std::uint32_t rows) override { return rows_.awaitRows(rows + offset_); }

 private:
  RowArrival& rows_;
  std::uint32_t offset_;
};

struct CroppedGrab {
  Grab grab;
  // On the heap so that its address, which the image holds, survives moves of this struct.
  std::unique_ptr<OffsetArrival> arrival;  // what the crop's rows wait on, when they arrive
};

void crop(CroppedGrab& grabbed, const Rect& part) {
  Image& image = grabbed.grab.image;
  image = cropped(image, part);
  if (image.arrival != nullptr && part.y != 0) {
    grabbed.arrival = std::make_unique<OffsetArrival>(*image.arrival, static_cast<std::uint32_t>(part.y));
    image.arrival = grabbed.arrival.get();
  }
}

bool listed(const Scene& scene, std::int64_t id) {
  return std::ranges::any_of(scene.windows, [id](const Candidate& window) { return window.id == id; });
}

platform::Result<CroppedGrab> grabChosen(CaptureBackend& backend, const CaptureRequest& request) {
  TRY_ASSIGN(Scene scene, backend.scene());
  // A window found this way joins the scene's list, so the choice below treats it like the others.
  if (request.windowID && !listed(scene, *request.windowID)) {
    TRY_ASSIGN(std::optional<Candidate> unlisted, backend.unlistedWindow(*request.windowID));
    if (unlisted) scene.windows.push_back(std::move(*unlisted));
  }
  if (scene.placesUnknown) {
    // Runs first so that a request matching no window reports that rather than the unknown places.
    TRY(findCandidate(scene.windows, request));
    return failure(*scene.placesUnknown);
  }
  TRY_ASSIGN(const Choice choice, chooseCandidate(scene.windows, request, scene.screens));
  const auto& [index, visible] = choice;
  TRY_ASSIGN(std::optional<Grab> grab, backend.grabWindow(scene.windows[index], visible));
  if (!grab) {
    return failure(request.windowID ? noWindowWithId(*request.windowID)
                                    : "the window closed before it could be captured");
  }
  // A grab showing {8, 8, 24, 14} in 48x28 pixels has scale 2, so visible {20, 10, 10, 10} becomes
  // 20x20 pixels at (24, 4).
  const Rect part = visiblePartOfFrame(grab->shows, visible, grab->image.width, grab->image.height);
  if (part.empty()) return failure("the window is not on screen");
  CroppedGrab cropped{std::move(*grab), nullptr};
  crop(cropped, part);
  return cropped;
}

platform::Result<CroppedGrab> grabScreen(CaptureBackend& backend) {
  TRY_ASSIGN(Grab grab, backend.grabScreen());
  return CroppedGrab{std::move(grab), nullptr};
}

}  // namespace

Grab Grab::of(Frame frame, const Rect& shows) {
  Grab grab{frame.image(), shows};
  grab.owned = std::move(frame);  // the vector's buffer moves with it: the image still points into it
  return grab;
}

CaptureResult Capturer::capture(CaptureBackend& backend, const CaptureRequest& request) {
  auto grabbed = request.screen ? grabScreen(backend) : grabChosen(backend, request);
  if (!grabbed) return tl::unexpected(std::move(grabbed.error()));
  const Grab& grab = grabbed->grab;
  const Image image = grab.image;
  CaptureResult written = file_.write(image, request);  // scaled to the request's maxEdge there, then encoded
  // Runs even when writing failed, and its own failure replaces the result, since a file written
  // from incomplete rows is unusable.
  if (grab.finish) {
    TRY(grab.finish());
  }
  return written;
}

}  // namespace companion
