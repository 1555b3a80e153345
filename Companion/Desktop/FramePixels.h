#pragma once
// Pixels a compositor hands over (32 bits each, in one of several byte
// orders, rows padded) turned into the BGRX rows every capture is encoded from.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace companion {

// The byte order of a 32-bit pixel in memory; x is padding or alpha, which
// is dropped.
enum class PixelOrder { bgrx, rgbx, xrgb, xbgr };

// A frame's pixels kept as BGRX, rows packed.
struct Frame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Image image() const { return {pixels.data(), width, height, std::size_t{width} * 4}; }
  // The part `area` (inside the frame) of it, sharing the pixels.
  Image part(const Rect& area) const;
};

// Copies `area` of the source (rows `stride` bytes apart, pixels in `order`)
// into a new frame; `area` must lie inside the source. A `bottomUp` source
// holds its bottom row first (a y-inverted buffer); `area` is then measured
// on the picture as seen, and the frame comes out top row first.
Frame toBgrx(const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
             std::uint32_t sourceHeight = 0, bool bottomUp = false);

}  // namespace companion
