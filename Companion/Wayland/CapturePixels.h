#pragma once
// Where a window lies in the pixels of its captures. Compositors place
// windows in a logical space, while captures come in the outputs' own
// pixels (twice as many each way at scale 2): a list that gave logical sizes
// would disagree with every capture of the same window.

#include "Companion/Desktop/Geometry.h"

#include <cstdint>
#include <vector>

namespace companion::wayland {

// An output: where it lies in the logical space, and its size in pixels.
struct OutputPixels {
  Rect area;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window at `logical` as its captures show it: the size of what a
// capture of that area produces (only its part on the outputs; pixels at the
// density of the outputs it lies on, in logical units where they differ),
// and the position of that part in the pixels of a capture of the output
// most of it is on. A window on no output keeps its logical rectangle.
Rect inCapturePixels(const Rect& logical, const std::vector<OutputPixels>& outputs);

}  // namespace companion::wayland
