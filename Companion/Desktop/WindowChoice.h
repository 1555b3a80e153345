#pragma once
// Which window a capture request means, the same way on every desktop:
// by id, else the frontmost of an app, else the focused window, else the
// frontmost not skipped by default; and only the part of it on screen.

#include "Companion/Desktop/Desktop.h"
#include "Platform/Result.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace companion {

// A window as far as the choice needs it.
struct Candidate {
  std::int64_t id = 0;  // as listed
  Rect rect = {};       // empty when the desktop does not tell
  bool focused = false;
  std::vector<std::string> appNames = {};  // what --app matches
  std::string title = {};
  bool skippedByDefault = false;  // docks and desktops: only named or focused
};

struct Choice {
  std::size_t index = 0;  // into the candidates
  Rect visible;           // the part of its rect on screen

  bool operator==(const Choice&) const = default;
};

// For a request that names no screen; candidates front to back. The message
// says why none is chosen. On several screens, the visible part is the box
// around the window's parts on each.
platform::Result<Choice> chooseCandidate(const std::vector<Candidate>& candidates, const CaptureRequest& request,
                                         std::span<const Rect> screens);
inline platform::Result<Choice> chooseCandidate(const std::vector<Candidate>& candidates, const CaptureRequest& request,
                                                const Rect& screen) {
  return chooseCandidate(candidates, request, std::span<const Rect>(&screen, 1));
}

// The window the request names, wherever it is (the index), or why none is.
platform::Result<std::size_t> findCandidate(const std::vector<Candidate>& candidates, const CaptureRequest& request);

// What a request by id is told when the window is not there.
std::string noWindowWithId(std::int64_t id);

// `visible` (inside `shown`) in the pixels of a frame of `frameWidth` x
// `frameHeight` that shows all of `shown`, scaled as the frame is (a
// monitor with a scale gives more pixels than the logical size), each edge
// at the nearest pixel.
Rect visiblePartOfFrame(const Rect& shown, const Rect& visible, std::uint32_t frameWidth, std::uint32_t frameHeight);

}  // namespace companion
