#include "Companion/Wayland/Kde/RawImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace companion::kde {
namespace {

// A native 0xAARRGGBB word whose memory order may not be B, G, R, A.
void nativeWordsToBgrx(RawImage& raw) {
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    std::uint8_t* row = raw.bytes.data() + std::size_t(y) * raw.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x) {
      std::uint8_t* pixel = row + std::size_t(x) * 4;
      std::uint32_t word = 0;
      std::memcpy(&word, pixel, 4);
      pixel[0] = static_cast<std::uint8_t>(word);
      pixel[1] = static_cast<std::uint8_t>(word >> 8);
      pixel[2] = static_cast<std::uint8_t>(word >> 16);
      pixel[3] = static_cast<std::uint8_t>(word >> 24);
    }
  }
}

void swapRedAndBlue(RawImage& raw) {
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    std::uint8_t* row = raw.bytes.data() + std::size_t(y) * raw.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x) std::swap(row[std::size_t(x) * 4], row[std::size_t(x) * 4 + 2]);
  }
}

void threeBytesToBgrx(RawImage& raw, bool redFirst) {
  const std::uint32_t stride = raw.width * 4;
  std::vector<std::uint8_t> out(std::size_t(stride) * raw.height);
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* in = raw.bytes.data() + std::size_t(y) * raw.stride;
    std::uint8_t* row = out.data() + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < raw.width; ++x, in += 3, row += 4) {
      row[0] = redFirst ? in[2] : in[0];
      row[1] = in[1];
      row[2] = redFirst ? in[0] : in[2];
      row[3] = 0xFF;
    }
  }
  raw.bytes = std::move(out);
  raw.stride = stride;
}

}  // namespace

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

bool plausibleHeader(const RawImage& image) {
  const auto pixelBytes = bytesPerPixel(image.format);
  return image.width > 0 && image.height > 0 && image.width <= maxImageSide && image.height <= maxImageSide &&
         (!pixelBytes || image.stride >= std::size_t(image.width) * *pixelBytes) &&
         std::size_t(image.stride) * image.height <= maxImageBytes;
}

std::optional<Image> toBgrx(RawImage& raw) {
  switch (static_cast<QtFormat>(raw.format)) {
    case QtFormat::rgb32:
    case QtFormat::argb32:
    case QtFormat::argb32Premultiplied:
      if constexpr (std::endian::native != std::endian::little) nativeWordsToBgrx(raw);
      break;
    case QtFormat::rgbx8888:
    case QtFormat::rgba8888:
    case QtFormat::rgba8888Premultiplied: swapRedAndBlue(raw); break;
    case QtFormat::rgb888: threeBytesToBgrx(raw, true); break;
    case QtFormat::bgr888: threeBytesToBgrx(raw, false); break;
    default: return std::nullopt;
  }
  return Image{raw.bytes.data(), raw.width, raw.height, raw.stride};
}

Rect visiblePixels(const Rect& frame, const Rect& visible, std::uint32_t imageWidth, std::uint32_t imageHeight) {
  const double sx = frame.width > 0 ? double(imageWidth) / frame.width : 1;
  const double sy = frame.height > 0 ? double(imageHeight) / frame.height : 1;
  const auto scaled = [](std::int64_t points, double scale) { return std::llround(double(points) * scale); };
  const std::int64_t left = scaled(std::int64_t{visible.x} - frame.x, sx);
  const std::int64_t top = scaled(std::int64_t{visible.y} - frame.y, sy);
  const std::int64_t right = scaled(std::int64_t{visible.x} + visible.width - frame.x, sx);
  const std::int64_t bottom = scaled(std::int64_t{visible.y} + visible.height - frame.y, sy);
  const Rect inImage{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::uint32_t>(std::max<std::int64_t>(right - left, 0)),
                     static_cast<std::uint32_t>(std::max<std::int64_t>(bottom - top, 0))};
  return intersection(inImage, Rect{0, 0, imageWidth, imageHeight});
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
  std::uint32_t end = count;
  while (!passes(end - 1)) --end;
  return std::make_pair(first, end);
}

}  // namespace

std::optional<Rect> opaqueFrame(const Image& bgra, const Rect& frame) {
  if (bgra.width == 0 || bgra.height == 0 || frame.width == 0 || frame.height == 0) return std::nullopt;
  const auto across = span(bgra.width, [&](std::uint32_t x) { return opaque(bgra, x, bgra.height / 2); });
  const auto down = span(bgra.height, [&](std::uint32_t y) { return opaque(bgra, bgra.width / 2, y); });
  if (!across || !down) return std::nullopt;
  const Rect box{static_cast<std::int32_t>(across->first), static_cast<std::int32_t>(down->first),
                 across->second - across->first, down->second - down->first};
  // Both sides scaled alike (native pixels of a scaled output), give or take
  // a pixel of rounding each way.
  const double scaleAcross = double(box.width) / frame.width, scaleDown = double(box.height) / frame.height;
  const double slack = 1.5 / std::min(frame.width, frame.height);
  if (std::abs(scaleAcross - scaleDown) > slack * std::max(scaleAcross, scaleDown)) return std::nullopt;
  return box;
}

Image cropped(const Image& image, const Rect& area) {
  return Image{image.pixels + std::size_t(area.y) * image.stride + std::size_t(area.x) * 4, area.width, area.height,
               image.stride};
}

}  // namespace companion::kde
