#pragma once
// Text from windows and from the companion, made fit for a terminal.

#include <string>
#include <string_view>

namespace shotlux {

// The UTF-8 text with every C0 control (U+0000 to U+001F), DEL (U+007F) and
// C1 control (U+0080 to U+009F) replaced by U+FFFD, one for one, so that a
// window title or an error text cannot move the cursor, retitle or clear the
// terminal, or start a line of its own. Everything else is kept as it is.
std::string withoutControlCharacters(std::string_view text);

}  // namespace shotlux
