#pragma once
// A screenshot as KWin sends it over the pipe: rows of pixels in one of Qt's
// QImage formats, which the results of each ScreenShot2 call name.

#include "Companion/Desktop/FramePixels.h"
#include "Companion/Desktop/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace companion::kde {

// The QImage::Format values KWin may send that we can read.
enum class QtFormat : std::uint32_t {
  rgb32 = 4,   // 0xffRRGGBB in native byte order
  argb32 = 5,  // 0xAARRGGBB in native byte order
  argb32Premultiplied = 6,
  rgb888 = 13,    // bytes R, G, B
  rgbx8888 = 16,  // bytes R, G, B, 255
  rgba8888 = 17,  // bytes R, G, B, A
  rgba8888Premultiplied = 18,
  bgr888 = 29,  // bytes B, G, R
};

struct RawImage {
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> bytes;  // stride * height
};

// More than any screen has, and a bound on what a bogus reply can make us allocate.
inline constexpr std::uint32_t maxImageSide = 32768;
inline constexpr std::size_t maxImageBytes = std::size_t{1} << 30;

// Whether the size KWin's reply gives (format, width, height, stride; the
// bytes not yet read) is one to read the pixels for: both sides within
// maxImageSide, rows wide enough for a known format's pixels, and at most
// maxImageBytes in all.
bool plausibleHeader(const RawImage& image);

// Bytes per pixel of a format we can read; nullopt for any other.
std::optional<std::uint32_t> bytesPerPixel(std::uint32_t format);

// The byte order of a format we can read; nullopt for any other. The alpha
// of the 32-bit formats is dropped as it stands (KWin sends opaque screen
// pixels; a translucent window shows its own colours).
std::optional<PixelOrder> orderOf(std::uint32_t format);

// The image as the encoder reads it: its own bytes when they are laid out
// so already, else converted into `storage`; nullopt for a format we cannot read.
std::optional<Image> asBgrx(const RawImage& raw, Frame& storage);

// Where a window's frame is in KWin's capture of the window, which also holds
// the shadow drawn around the frame (translucent, unlike the frame): the
// opaque box through the image's middle row and column. nullopt when that box
// is not in the proportions of `frame` (its logical size): a translucent
// window, or an image without alpha, shows no shadow to cut away.
std::optional<Rect> opaqueFrame(const Image& bgra, const Rect& frame);

}  // namespace companion::kde
