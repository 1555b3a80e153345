#pragma once

#include <string>
#include <string_view>

namespace platform {

// Returns the text with every ill-formed UTF-8 sequence replaced by U+FFFD,
// one replacement per maximal ill-formed subpart (the Unicode recommendation),
// so that every later text built from it is valid UTF-8.
std::string toValidUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

}  // namespace platform
