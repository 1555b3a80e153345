#pragma once
// PNG's Sub filter straight from 32-bit BGRX pixels: each RGB byte less the
// same channel of the pixel to its left, the fourth byte dropped. Vector
// versions for processors that have them, chosen at run time.

#include <cstddef>
#include <cstdint>

namespace companion {

enum class SimdLevel { none, ssse3, avx2 };

// The highest level this processor runs.
SimdLevel simdLevelHere();

// One row of `width` pixels into 3 * width bytes of `out`. Every level gives
// the same bytes; a level above simdLevelHere() must not be asked for.
void subFilterRow(SimdLevel level, const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out);

}  // namespace companion
