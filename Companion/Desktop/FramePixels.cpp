#include "Companion/Desktop/FramePixels.h"

#include <cstring>

namespace companion {
namespace {

// Where blue, green and red sit in a pixel of each order.
struct Offsets {
  int blue, green, red;
};

Offsets offsetsOf(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgrx: return {0, 1, 2};
    case PixelOrder::rgbx: return {2, 1, 0};
    case PixelOrder::xrgb: return {3, 2, 1};
    case PixelOrder::xbgr: return {1, 2, 3};
  }
  return {0, 1, 2};
}

}  // namespace

Image Frame::part(const Rect& area) const {
  const std::size_t stride = std::size_t{width} * 4;
  return {pixels.data() + std::size_t(area.y) * stride + std::size_t(area.x) * 4, area.width, area.height, stride};
}

Frame toBgrx(const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area,
             std::uint32_t sourceHeight, bool bottomUp) {
  Frame frame{std::vector<std::uint8_t>(std::size_t{area.width} * area.height * 4), area.width, area.height};
  const std::size_t rowBytes = std::size_t{area.width} * 4;
  const Offsets at = offsetsOf(order);
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::size_t seen = std::size_t(area.y) + row;
    const std::size_t stored = bottomUp ? sourceHeight - 1 - seen : seen;
    const std::uint8_t* from = source + stored * stride + std::size_t(area.x) * 4;
    std::uint8_t* to = frame.pixels.data() + row * rowBytes;
    if (order == PixelOrder::bgrx) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::uint32_t column = 0; column < area.width; ++column, from += 4, to += 4) {
      to[0] = from[at.blue];
      to[1] = from[at.green];
      to[2] = from[at.red];
      to[3] = 0;
    }
  }
  return frame;
}

}  // namespace companion
