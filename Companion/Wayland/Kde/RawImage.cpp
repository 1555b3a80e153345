/*
 * Turns the raw pixels of a screenshot into the encoder's BGRX layout and finds a window's frame
 * inside its shadow. plausibleHeader() judges the size before the bytes are read, asBgrx() then
 * maps the format to a byte order and converts where needed, and opaqueFrame() measures the alpha
 * of the result. The returned image may point into the raw bytes or into the caller's storage, so
 * both must outlive it.
 */
#include "Companion/Wayland/Kde/RawImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace companion::kde {

std::optional<std::uint32_t> bytesPerPixel(std::uint32_t format) {
  switch (static_cast<QtFormat>(format)) {
    case QtFormat::rgb32:
    case QtFormat::argb32:
    case QtFormat::argb32Premultiplied:
    case QtFormat::rgbx8888:
    case QtFormat::rgba8888:
    case QtFormat::rgba8888Premultiplied: return 4;
    case QtFormat::rgb888:
    case QtFormat::bgr888: return 3;
  }
  return std::nullopt;
}

// A format we cannot read passes here and is turned down by asBgrx(). The products are computed in
// std::size_t: a stride of 131072 times 32768 rows is 2^32, which would wrap to 0 in 32 bits and
// slip under the limit.
bool plausibleHeader(const RawImage& image) {
  const auto pixelBytes = bytesPerPixel(image.format);
  return image.width > 0 && image.height > 0 && image.width <= maxImageSide && image.height <= maxImageSide &&
         (!pixelBytes || image.stride >= std::size_t(image.width) * *pixelBytes) &&
         std::size_t(image.stride) * image.height <= maxImageBytes;
}

std::optional<PixelOrder> orderOf(std::uint32_t format) {
  switch (static_cast<QtFormat>(format)) {
    // Native 0xAARRGGBB words.
    case QtFormat::rgb32:
    case QtFormat::argb32:
    case QtFormat::argb32Premultiplied:
      return std::endian::native == std::endian::little ? PixelOrder::bgrx : PixelOrder::xrgb;
    case QtFormat::rgbx8888:
    case QtFormat::rgba8888:
    case QtFormat::rgba8888Premultiplied: return PixelOrder::rgbx;
    case QtFormat::rgb888: return PixelOrder::rgb;
    case QtFormat::bgr888: return PixelOrder::bgr;
  }
  return std::nullopt;
}

std::optional<Image> asBgrx(const RawImage& raw, Frame& storage) {
  const std::optional<PixelOrder> order = orderOf(raw.format);
  if (!order) return std::nullopt;
  return encoderImage({raw.bytes.data(), raw.stride, *order, raw.width, raw.height}, storage);
}

namespace {

bool opaque(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels[std::size_t(y) * image.stride + std::size_t(x) * 4 + 3] == 0xFF;
}

// The first and one past the last of `count` positions that pass, or nullopt for none.
template <typename Test>
std::optional<std::pair<std::uint32_t, std::uint32_t>> span(std::uint32_t count, Test passes) {
  std::uint32_t first = 0;
  while (first < count && !passes(first)) ++first;
  if (first == count) return std::nullopt;
  // Needs no lower bound: `first` passes, so the search from the end stops there at the latest.
  std::uint32_t end = count;
  while (!passes(end - 1)) --end;
  return std::make_pair(first, end);
}

}  // namespace

std::optional<Rect> opaqueFrame(const Image& bgra, const Rect& frame) {
  if (bgra.width == 0 || bgra.height == 0 || frame.width == 0 || frame.height == 0) return std::nullopt;
  // Looking only along the middle row and column keeps transparent, rounded corners from shrinking
  // the box.
  const auto across = span(bgra.width, [&](std::uint32_t x) { return opaque(bgra, x, bgra.height / 2); });
  const auto down = span(bgra.height, [&](std::uint32_t y) { return opaque(bgra, bgra.width / 2, y); });
  if (!across || !down) return std::nullopt;
  const Rect box{static_cast<std::int32_t>(across->first), static_cast<std::int32_t>(down->first),
                 across->second - across->first, down->second - down->first};
  // Both sides scaled alike (native pixels of a scaled output), give or take
  // a pixel of rounding each way.
  const double scaleAcross = double(box.width) / frame.width, scaleDown = double(box.height) / frame.height;
  // For a frame of 200 x 137 the slack is 1.5 / 137, about 0.011. A box of 120 x 137 has scales
  // 0.6 and 1, far more apart than that, and is rejected.
  const double slack = 1.5 / std::min(frame.width, frame.height);
  if (std::abs(scaleAcross - scaleDown) > slack * std::max(scaleAcross, scaleDown)) return std::nullopt;
  return box;
}

}  // namespace companion::kde
