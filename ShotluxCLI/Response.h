#pragma once
// Lenient reading of a companion response: a member counts only when it has
// the expected JSON type; otherwise the caller's fallback applies.

#include "ShotluxCLI/Shotlux.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shotlux {

// Success is "ok" holding the boolean true, nothing else.
bool reportsSuccess(const JsonObject& response);

// The member when it is a JSON string.
std::optional<std::string> textMember(const JsonObject& object, std::string_view key);

// The member when it is a whole JSON number in the signed 64-bit range.
std::optional<std::int64_t> integerMember(const JsonObject& object, std::string_view key);

}  // namespace shotlux
