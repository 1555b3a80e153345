#pragma once
// An area of the global (logical) space as pieces of the outputs it lies on,
// and the pieces' pixels put together again as one image.

#include "Companion/Desktop/FramePixels.h"
#include "Companion/Desktop/Geometry.h"

#include <cstddef>
#include <vector>

namespace companion::wayland {

struct Piece {
  std::size_t output = 0;  // index into the outputs' areas
  Rect local;              // in the output's own logical coordinates
  Rect target;             // where it goes in the composed image, in logical units from its corner
};

struct RegionPlan {
  Rect bounds;  // the area clipped to the outputs (the box around its visible parts); empty when off screen
  std::vector<Piece> pieces;
};

RegionPlan planRegion(const Rect& area, const std::vector<Rect>& outputAreas);

// One image of the plan's bounds from the pieces' pixels, `images[i]` for
// `plan.pieces[i]`. The pieces keep their pixel density when they share one
// (e.g. all at scale 2); otherwise they are resampled to logical units. Parts of
// the bounds on no output stay black.
Frame compose(const RegionPlan& plan, const std::vector<Frame>& images);

}  // namespace companion::wayland
