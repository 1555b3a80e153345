#pragma once
// The PipeWire (SPA) raw video formats a screen cast may send, as pixel byte orders.

#include "Companion/Desktop/FramePixels.h"

#include <cstdint>
#include <optional>

namespace companion::gnome {

// The formats offered to Mutter, in the order we prefer them.
inline constexpr std::uint32_t acceptedFormatCount = 8;
extern const std::uint32_t acceptedFormats[acceptedFormatCount];

// The byte order of `spaVideoFormat`; nullopt for formats the companion does not take.
std::optional<PixelOrder> pixelOrderOf(std::uint32_t spaVideoFormat);

}  // namespace companion::gnome
