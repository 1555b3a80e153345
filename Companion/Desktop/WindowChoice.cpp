/*
 * Narrows a list of windows to one and clips it to what the screens show. chooseCandidate takes an
 * index from findCandidate, then cuts that window's rect with visibleOn, so a window can be found
 * and still refused for lying off screen. findCandidate itself looks at no rect.
 * visiblePartOfFrame stands apart: it maps a visible part onto the pixels of a captured frame.
 */
#include "Companion/Desktop/WindowChoice.h"

#include "Companion/Desktop/AppMatch.h"
#include "Platform/Utf8.h"

#include <cmath>

namespace companion {
namespace {

Rect visibleOn(const Rect& rect, std::span<const Rect> screens) {
  // Starts empty and must add nothing to the first box: the tests expect one screen to give
  // exactly its intersection.
  Rect visible;
  for (const Rect& screen : screens) visible = boundingBox(visible, intersection(rect, screen));
  return visible;
}

}  // namespace

std::string noWindowWithId(std::int64_t id) { return "no window with id " + std::to_string(id) + " is on screen"; }

platform::Result<std::size_t> findCandidate(const std::vector<Candidate>& candidates, const CaptureRequest& request) {
  // A given id or app settles the matter: with no match the request fails and does not fall back
  // to the focused window.
  if (request.windowID) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].id == *request.windowID) return i;
    }
    return platform::failure(noWindowWithId(*request.windowID));
  }
  if (request.app) {
    const std::string query = foldCase(*request.app);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (namesMatchApp(candidates[i].appNames, query)) return i;
    }
    return platform::failure("no window of an app matching \"" + platform::toValidUtf8(*request.app) + "\"");
  }
  // skippedByDefault is not asked here, so a focused dock or desktop is still chosen.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].focused) return i;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].skippedByDefault) return i;
  }
  return platform::failure("no window is on screen");
}

platform::Result<Choice> chooseCandidate(const std::vector<Candidate>& candidates, const CaptureRequest& request,
                                         std::span<const Rect> screens) {
  TRY_ASSIGN(const std::size_t index, findCandidate(candidates, request));
  const Rect visible = visibleOn(candidates[index].rect, screens);
  if (visible.empty()) {
    return platform::failure(request.windowID ? noWindowWithId(*request.windowID) : "the window is not on screen");
  }
  return Choice{index, visible};
}

Rect visiblePartOfFrame(const Rect& shown, const Rect& visible, std::uint32_t frameWidth, std::uint32_t frameHeight) {
  // A zero width or height would be a divisor below.
  if (shown.empty()) return {};
  const double sx = double(frameWidth) / shown.width;
  const double sy = double(frameHeight) / shown.height;
  const auto scaled = [](std::int64_t points, double scale) { return std::llround(double(points) * scale); };
  // Edges are scaled, not sizes, so neighbouring parts meet without a gap. With shown.x 90 and
  // scale 2, a part from 100 to 200 runs from pixel 20 to 220. The 64-bit sums keep x + width from
  // overflowing.
  const std::int64_t left = scaled(std::int64_t{visible.x} - shown.x, sx);
  const std::int64_t top = scaled(std::int64_t{visible.y} - shown.y, sy);
  const std::int64_t right = scaled(std::int64_t{visible.x} + visible.width - shown.x, sx);
  const std::int64_t bottom = scaled(std::int64_t{visible.y} + visible.height - shown.y, sy);
  const Rect part{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(right - left, 0)),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(bottom - top, 0))};
  return intersection(part, Rect{0, 0, frameWidth, frameHeight});
}

}  // namespace companion
