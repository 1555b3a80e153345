#include "Companion/Desktop/FramePixels.h"

#include <cstring>

namespace companion {
namespace {

// Where blue, green, red and the fourth byte sit in a pixel of each order,
// and its size; a three-byte pixel has no fourth.
struct Layout {
  int blue, green, red, pad, bytes;
};

Layout layoutOf(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgrx: return {0, 1, 2, 3, 4};
    case PixelOrder::rgbx: return {2, 1, 0, 3, 4};
    case PixelOrder::xrgb: return {3, 2, 1, 0, 4};
    case PixelOrder::xbgr: return {1, 2, 3, 0, 4};
    case PixelOrder::rgb: return {2, 1, 0, -1, 3};
    case PixelOrder::bgr: return {0, 1, 2, -1, 3};
  }
  return {0, 1, 2, 3, 4};
}

}  // namespace

Frame toBgrx(const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
             std::uint32_t sourceHeight, bool bottomUp) {
  Frame frame;
  toBgrx(frame, source, stride, order, area, sourceHeight, bottomUp);
  return frame;
}

void toBgrx(Frame& frame, const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
            std::uint32_t sourceHeight, bool bottomUp) {
  frame.pixels.resize(std::size_t{area.width} * area.height * 4);
  frame.width = area.width;
  frame.height = area.height;
  const std::size_t rowBytes = std::size_t{area.width} * 4;
  const Layout at = layoutOf(order);
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::size_t seen = std::size_t(area.y) + row;
    const std::size_t stored = bottomUp ? sourceHeight - 1 - seen : seen;
    const std::uint8_t* from = source + stored * stride + std::size_t(area.x) * std::size_t(at.bytes);
    std::uint8_t* to = frame.pixels.data() + row * rowBytes;
    if (order == PixelOrder::bgrx) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::uint32_t column = 0; column < area.width; ++column, from += at.bytes, to += 4) {
      to[0] = from[at.blue];
      to[1] = from[at.green];
      to[2] = from[at.red];
      to[3] = at.pad >= 0 ? from[at.pad] : 0xFF;
    }
  }
}

Image encoderImage(const SourcePixels& source, Frame& storage) {
  if (source.order == PixelOrder::bgrx && !source.bottomUp) {
    return {source.data, source.width, source.height, source.stride};
  }
  storage = toBgrx(source.data, source.stride, source.order, {0, 0, source.width, source.height}, source.height,
                   source.bottomUp);
  return storage.image();
}

}  // namespace companion
