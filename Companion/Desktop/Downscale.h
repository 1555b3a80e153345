#pragma once
// Making a capture smaller before it is encoded: each pixel of the smaller
// image is the average of the source area it covers, weighted by how much
// of each source pixel lies inside, so that thin lines and text fade
// instead of vanishing as they would if pixels were only picked.

#include "Companion/Desktop/FramePixels.h"
#include "Companion/Desktop/Image.h"
#include "Companion/Desktop/WorkerPool.h"
#include "Platform/Result.h"

#include <cstdint>
#include <vector>

namespace companion {

// The size whose longer side is at most `maxEdge`, keeping the aspect
// ratio (the shorter side rounded, at least 1); the size itself when it
// fits already: images are never made larger.
ImageSize fittedSize(ImageSize size, std::uint32_t maxEdge);

// `source` averaged down to `size` (at most the source's in each
// direction, at least 1), its bands spread over `pool`; a source whose
// rows are still arriving is read as they come. Fails when they never do.
platform::Result<Frame> downscale(const Image& source, ImageSize size, WorkerPool& pool = WorkerPool::shared());

}  // namespace companion
