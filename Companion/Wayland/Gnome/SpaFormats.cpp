/*
 * Translates PipeWire's raw video format numbers into the byte order of their four-byte pixels. An
 * alpha format shares the order of its padded twin, so alpha is not told apart from padding. Each
 * entry of acceptedFormats needs a case in the switch, or an offered format would give nullopt.
 */
#include "Companion/Wayland/Gnome/SpaFormats.h"

#include <spa/param/video/raw.h>

namespace companion::gnome {

// Mutter without a GPU sends BGRx; the others are there for other set-ups.
const std::uint32_t acceptedFormats[acceptedFormatCount] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};

std::optional<PixelOrder> pixelOrderOf(std::uint32_t spaVideoFormat) {
  switch (spaVideoFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: return PixelOrder::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: return PixelOrder::rgbx;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: return PixelOrder::xrgb;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: return PixelOrder::xbgr;
    default: return std::nullopt;
  }
}

}  // namespace companion::gnome
