#pragma once
// Base64 (the standard alphabet, padded), for images carried inside JSON.

#include <string>
#include <string_view>

namespace shotlux::mcp {

std::string base64(std::string_view bytes);

}  // namespace shotlux::mcp
