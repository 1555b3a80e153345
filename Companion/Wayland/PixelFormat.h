#pragma once
// The wl_shm pixel formats a compositor may copy a frame in, as the byte
// orders the one conversion to the encoder's pixels reads.

#include "Companion/Desktop/FramePixels.h"

#include <cstdint>
#include <optional>
#include <string>

namespace companion::wayland {

// How much the companion likes a format: higher is better, nullopt = cannot read it.
std::optional<int> formatPreference(std::uint32_t format);

// The byte order of a format formatPreference accepts.
PixelOrder orderOf(std::uint32_t format);

std::string formatName(std::uint32_t format);

}  // namespace companion::wayland
