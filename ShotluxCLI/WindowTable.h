#pragma once
// The fixed-width window table of `shotlux list`. Widths count user-perceived
// characters (grapheme clusters), not bytes, code points or terminal columns.

#include "ShotluxCLI/Shotlux.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace shotlux {

inline constexpr std::size_t idColumnWidth = 11;  // any 32-bit window id whole
inline constexpr std::size_t appColumnWidth = 20;
inline constexpr std::size_t titleColumnWidth = 50;

// Exactly `width` characters: a text strictly shorter is filled with spaces on
// the right; any other keeps its first width - 1 characters and adds "…".
std::string padColumn(std::string_view text, std::size_t width);

std::string headerLine();

// One window object as a table line; members of the wrong type show their
// fallback (0 or the empty text), and control characters in the texts show as
// U+FFFD, one character each.
std::string windowLine(const JsonObject& window);

}  // namespace shotlux
