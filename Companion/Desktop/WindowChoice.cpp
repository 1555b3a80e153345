#include "Companion/Desktop/WindowChoice.h"

#include "Companion/Desktop/AppMatch.h"
#include "Platform/Utf8.h"

namespace companion {
namespace {

std::variant<Choice, std::string> onScreen(const std::vector<Candidate>& candidates, std::size_t index,
                                           const Rect& screen, const std::string& notOnScreen) {
  const Rect visible = intersection(candidates[index].rect, screen);
  if (visible.empty()) return notOnScreen;
  return Choice{index, visible};
}

}  // namespace

std::variant<Choice, std::string> chooseCandidate(const std::vector<Candidate>& candidates,
                                                  const CaptureRequest& request, const Rect& screen) {
  const std::string notOnScreen = "the window is not on screen";
  if (request.windowID) {
    const std::string unknown = "no window with id " + std::to_string(*request.windowID) + " is on screen";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].id == *request.windowID) return onScreen(candidates, i, screen, unknown);
    }
    return unknown;
  }
  if (request.app) {
    const std::string query = foldCase(*request.app);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (namesMatchApp(candidates[i].appNames, query)) return onScreen(candidates, i, screen, notOnScreen);
    }
    return "no window of an app matching \"" + platform::toValidUtf8(*request.app) + "\"";
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].focused) return onScreen(candidates, i, screen, notOnScreen);
  }
  if (candidates.empty()) return std::string("no window is on screen");
  return onScreen(candidates, 0, screen, notOnScreen);
}

Rect visiblePartOfFrame(const Rect& shown, const Rect& visible, std::uint32_t frameWidth, std::uint32_t frameHeight) {
  if (shown.empty()) return {};
  const auto scaled = [](std::int64_t value, std::uint32_t to, std::uint32_t from) {
    return static_cast<std::int64_t>(value * to / from);
  };
  const std::int64_t left = scaled(visible.x - shown.x, frameWidth, shown.width);
  const std::int64_t top = scaled(visible.y - shown.y, frameHeight, shown.height);
  const std::int64_t right = scaled(std::int64_t{visible.x} + visible.width - shown.x, frameWidth, shown.width);
  const std::int64_t bottom = scaled(std::int64_t{visible.y} + visible.height - shown.y, frameHeight, shown.height);
  const Rect part{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  return intersection(part, Rect{0, 0, frameWidth, frameHeight});
}

}  // namespace companion
