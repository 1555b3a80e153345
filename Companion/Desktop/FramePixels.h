#pragma once
// Pixels a desktop hands over (in one of several byte orders, rows padded,
// maybe bottom row first) turned into the BGRX rows every capture is
// encoded from, and the one type of image that owns such rows.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace companion {

// The byte order of a pixel in memory: four bytes, where x is padding or
// alpha, which is dropped; or three bytes.
enum class PixelOrder { bgrx, rgbx, xrgb, xbgr, rgb, bgr };

// A frame's pixels kept as BGRX, rows packed.
struct Frame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Image image() const { return {pixels.data(), width, height, std::size_t{width} * 4}; }
};

// Pixels as a desktop stored them.
struct SourcePixels {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one stored row to the next
  PixelOrder order = PixelOrder::bgrx;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bottomUp = false;  // the bottom row stored first (a y-inverted buffer)
};

// Copies `area` of the source (rows `stride` bytes apart, pixels in `order`)
// into a new frame; `area` must lie inside the source. A `bottomUp` source
// holds its bottom row first (a y-inverted buffer); `area` is then measured
// on the picture as seen, and the frame comes out top row first.
Frame toBgrx(const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
             std::uint32_t sourceHeight = 0, bool bottomUp = false);
// The same into `frame`, whose buffer is kept when it is large enough: a
// backend that grabs into one frame again and again spares the new memory
// its pages.
void toBgrx(Frame& frame, const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
            std::uint32_t sourceHeight = 0, bool bottomUp = false);

// The source as the encoder reads it: the source's own memory when it is
// laid out so already, else converted into `storage`.
Image encoderImage(const SourcePixels& source, Frame& storage);

}  // namespace companion
