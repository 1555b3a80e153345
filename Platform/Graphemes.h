#pragma once
// User-perceived characters: extended grapheme clusters of UTF-8 text.

#include <cstddef>
#include <string_view>

namespace platform {

// How many extended grapheme clusters the text holds. A byte that is not part
// of well-formed UTF-8 counts as a character of its own kind, never as an error.
std::size_t countGraphemes(std::string_view text);

// The start of the text that holds its first `count` clusters (all of it when
// it has fewer).
std::string_view leadingGraphemes(std::string_view text, std::size_t count);

}  // namespace platform
