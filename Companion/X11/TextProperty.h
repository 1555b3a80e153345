#pragma once
// Window titles and class names as UTF-8, whatever encoding the client chose
// for its text property.

#include <string>
#include <string_view>

namespace companion {

// ISO Latin-1 (the STRING type) to UTF-8. STRING holds graphic characters,
// tab and newline only; other control characters are dropped.
std::string latin1ToUtf8(std::string_view text);

// COMPOUND_TEXT to UTF-8, as Xlib writes it for every Xt and Motif program
// (xterm among them): ISO 2022 designations of the ISO 8859 sets, JIS X 0201,
// the 94x94 sets of Japan, China, Korea and Taiwan in either half, UTF-8
// segments and the extended segments of Xlib's locales. Characters of a set
// nothing here knows, and bytes no set explains, become U+FFFD, so the result
// is always valid UTF-8 and never shows escape or control sequences.
std::string compoundTextToUtf8(std::string_view text);

}  // namespace companion
