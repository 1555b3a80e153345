#include "Companion/Wayland/PixelFormat.h"

#include <wayland-client-protocol.h>

#include <cstdio>
#include <cstring>

namespace companion::wayland {
namespace {

// 32-bit little-endian words: [A|X]RGB8888 lies in memory as B, G, R, A, which
// is what the encoder reads; [A|X]BGR8888 lies as R, G, B, A.
bool blueFirst(std::uint32_t format) { return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888; }

bool redFirst(std::uint32_t format) { return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888; }

}  // namespace

std::optional<int> formatPreference(std::uint32_t format) {
  if (blueFirst(format)) return format == WL_SHM_FORMAT_XRGB8888 ? 4 : 3;
  if (redFirst(format)) return format == WL_SHM_FORMAT_XBGR8888 ? 2 : 1;
  return std::nullopt;
}

bool usableAsIs(const Frame& frame) { return blueFirst(frame.format) && !frame.yInverted; }

void convertFrame(const Frame& frame, std::uint8_t* out, std::size_t stride) {
  const std::size_t rowBytes = std::size_t{frame.width} * 4;
  for (std::uint32_t row = 0; row < frame.height; ++row) {
    const std::uint32_t sourceRow = frame.yInverted ? frame.height - 1 - row : row;
    const std::uint8_t* source = frame.data + sourceRow * frame.stride;
    std::uint8_t* target = out + row * stride;
    if (blueFirst(frame.format)) {
      std::memcpy(target, source, rowBytes);
      continue;
    }
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      target[i] = source[i + 2];
      target[i + 1] = source[i + 1];
      target[i + 2] = source[i];
      target[i + 3] = source[i + 3];
    }
  }
}

OwnedImage converted(const Frame& frame) {
  OwnedImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.pixels.resize(std::size_t{frame.width} * 4 * frame.height);
  convertFrame(frame, image.pixels.data(), std::size_t{frame.width} * 4);
  return image;
}

std::string formatName(std::uint32_t format) {
  if (format == WL_SHM_FORMAT_ARGB8888) return "ARGB8888";
  if (format == WL_SHM_FORMAT_XRGB8888) return "XRGB8888";
  char fourcc[5] = {static_cast<char>(format & 0xFF), static_cast<char>((format >> 8) & 0xFF),
                    static_cast<char>((format >> 16) & 0xFF), static_cast<char>((format >> 24) & 0xFF), 0};
  for (char& c : fourcc) {
    if (c != 0 && (c < 0x20 || c > 0x7E)) c = '?';
  }
  return std::string("'") + fourcc + "'";
}

}  // namespace companion::wayland
