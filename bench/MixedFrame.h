#pragma once
// A deterministic desktop of user-interface content: a flat wallpaper, windows
// with title bars, borders, sidebars, buttons, lines of anti-aliased "text"
// and small icons. Large flat areas and sharp edges, as on a screen of
// documents and tools, so that compressors meet runs and repeats rather than
// grain. The same arguments always give the same pixels, on every machine.

#include <cstdint>
#include <vector>

namespace bench {

// Pixels as 0x00RRGGBB per 32-bit word, rows top to bottom without padding.
std::vector<std::uint32_t> mixedFrame(int width, int height);

}  // namespace bench
