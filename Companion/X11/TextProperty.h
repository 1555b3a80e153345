#pragma once
// Window titles and class names as UTF-8, whatever encoding the client chose
// for its text property.

#include <string>
#include <string_view>

namespace companion {

// ISO Latin-1 (the STRING type) to UTF-8.
std::string latin1ToUtf8(std::string_view text);

// COMPOUND_TEXT to UTF-8. Old toolkits (Xt, Motif) set titles this way.
// ASCII and Latin-1 segments and UTF-8 segments (ESC % G ... ESC % @) are
// decoded; characters of any other character set become U+FFFD, so the
// result is always valid UTF-8 and never shows escape sequences.
std::string compoundTextToUtf8(std::string_view text);

}  // namespace companion
