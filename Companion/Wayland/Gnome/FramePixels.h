#pragma once
// A video frame's pixels turned into the BGRX rows every capture is encoded from.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace companion::gnome {

// The byte order of a 32-bit pixel in memory; x is padding or alpha, which
// is dropped.
enum class PixelOrder { bgrx, rgbx, xrgb, xbgr };

// The order of a PipeWire (SPA) raw video format; nullopt for formats the
// companion does not take.
std::optional<PixelOrder> pixelOrderOf(std::uint32_t spaVideoFormat);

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
// into a new frame; `area` must lie inside the source.
Frame toBgrx(const std::uint8_t* source, std::size_t stride, PixelOrder order, const Rect& area);

}  // namespace companion::gnome
