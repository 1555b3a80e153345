#include "Companion/Wayland/PixelFormat.h"

#include <wayland-client-protocol.h>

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

PixelOrder orderOf(std::uint32_t format) { return blueFirst(format) ? PixelOrder::bgrx : PixelOrder::rgbx; }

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
