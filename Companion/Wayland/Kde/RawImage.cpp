#include "Companion/Wayland/Kde/RawImage.h"

#include <bit>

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

}  // namespace companion::kde
