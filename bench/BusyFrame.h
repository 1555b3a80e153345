#pragma once
// A deterministic photo-like image: smooth colour fields, hard-edged shapes and
// fine grain, so that it compresses about as badly as a photograph does. The
// same arguments always give the same pixels, on every machine.

#include <cstdint>
#include <vector>

namespace bench {

// Pixels as the X server stores them at depth 24: 0x00RRGGBB per 32-bit word,
// rows top to bottom without padding. `seed` varies the picture (windows use
// their own seeds so that they differ from the desktop behind them).
std::vector<std::uint32_t> busyFrame(int width, int height, std::uint32_t seed = 1);

}  // namespace bench
