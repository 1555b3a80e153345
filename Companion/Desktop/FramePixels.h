#pragma once
// Pixels a desktop hands over (in any layout a desktop uses: a byte order,
// channel masks of any depth, or colormap indices; rows padded, maybe bottom
// row first) turned into the BGRX rows every capture is encoded from, and the
// one type of image that owns such rows.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace companion {

// The byte order of a pixel in memory: four bytes, where x is padding or
// alpha (kept in the pad byte); or three bytes.
enum class PixelOrder { bgrx, rgbx, xrgb, xbgr, rgb, bgr };

// How a pixel is stored: in `bitsPerPixel` bits (8, 16, 24 or 32) whose
// value, its bytes read in the order given, holds each channel under its
// mask (contiguous, 1 to 16 bits); or, with no masks, a colormap index.
struct PixelFormat {
  std::uint8_t bitsPerPixel = 32;
  bool mostSignificantFirst = false;
  std::uint32_t redMask = 0xFF0000;
  std::uint32_t greenMask = 0xFF00;
  std::uint32_t blueMask = 0xFF;

  constexpr PixelFormat() = default;
  constexpr PixelFormat(std::uint8_t bits, bool msbFirst, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
      : bitsPerPixel(bits), mostSignificantFirst(msbFirst), redMask(red), greenMask(green), blueMask(blue) {}
  // A byte order names the format of its bytes read least significant first.
  constexpr PixelFormat(PixelOrder order);  // implicit: an order is a format

  static constexpr PixelFormat indexed(std::uint8_t bits) { return {bits, false, 0, 0, 0}; }
  constexpr bool isIndexed() const { return redMask == 0 && greenMask == 0 && blueMask == 0; }
  bool operator==(const PixelFormat&) const = default;
};

constexpr PixelFormat::PixelFormat(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgrx: *this = {32, false, 0xFF0000, 0xFF00, 0xFF}; break;
    case PixelOrder::rgbx: *this = {32, false, 0xFF, 0xFF00, 0xFF0000}; break;
    case PixelOrder::xrgb: *this = {32, false, 0xFF00, 0xFF0000, 0xFF000000}; break;
    case PixelOrder::xbgr: *this = {32, false, 0xFF000000, 0xFF0000, 0xFF00}; break;
    case PixelOrder::rgb: *this = {24, false, 0xFF, 0xFF00, 0xFF0000}; break;
    case PixelOrder::bgr: *this = {24, false, 0xFF0000, 0xFF00, 0xFF}; break;
  }
}

// Whether the conversion reads the format: an indexed one, or one whose
// masks are each contiguous and 1 to 16 bits wide.
bool readable(const PixelFormat& format);
// Whether the format is the encoder's own: its pixels need no conversion.
bool isEncoderFormat(const PixelFormat& format);

// Colours by pixel value (of an indexed format) as blue, green, red, pad.
using Palette = std::vector<std::array<std::uint8_t, 4>>;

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
  PixelFormat format = PixelOrder::bgrx;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bottomUp = false;             // the bottom row stored first (a y-inverted buffer)
  const Palette* palette = nullptr;  // an indexed format's colours; values beyond it show black
};

// Copies `area` of the source (rows `stride` bytes apart, pixels in `format`)
// into a new frame; `area` must lie inside the source. A `bottomUp` source
// holds its bottom row first (a y-inverted buffer); `area` is then measured
// on the picture as seen, and the frame comes out top row first.
Frame toBgrx(const std::uint8_t* source, std::size_t stride, const PixelFormat& format, const Rect& area,
             std::uint32_t sourceHeight = 0, bool bottomUp = false);
// The same into `frame`, whose buffer is kept when it is large enough: a
// backend that grabs into one frame again and again spares the new memory
// its pages.
void toBgrx(Frame& frame, const std::uint8_t* source, std::size_t stride, const PixelFormat& format, const Rect& area,
            std::uint32_t sourceHeight = 0, bool bottomUp = false);

// The source as the encoder reads it: the source's own memory when it is
// laid out so already, else converted into `storage` (whose buffer is reused).
Image encoderImage(const SourcePixels& source, Frame& storage);

}  // namespace companion
