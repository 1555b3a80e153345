#pragma once
// Which window a capture request means, the same way on every desktop:
// by id, else the frontmost of an app, else the focused window, else the
// frontmost; and only the part of it on screen.

#include "Companion/Desktop/Desktop.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace companion {

// A window as far as the choice needs it.
struct Candidate {
  std::int64_t id = 0;  // as listed
  Rect rect;
  bool focused = false;
  std::vector<std::string> appNames = {};  // what --app matches
};

struct Choice {
  std::size_t index = 0;  // into the candidates
  Rect visible;           // the part of its rect on screen

  bool operator==(const Choice&) const = default;
};

// For a request that names no screen; candidates front to back. The message
// says why none is chosen.
std::variant<Choice, std::string> chooseCandidate(const std::vector<Candidate>& candidates,
                                                  const CaptureRequest& request, const Rect& screen);

// `visible` (inside `shown`) in the pixels of a frame of `frameWidth` x
// `frameHeight` that shows all of `shown`, scaled as the frame is (a
// monitor with a scale gives more pixels than the logical size).
Rect visiblePartOfFrame(const Rect& shown, const Rect& visible, std::uint32_t frameWidth, std::uint32_t frameHeight);

}  // namespace companion
