#pragma once
// JSON reading and writing with the rules the tool and its companion share.
// The document type is nlohmann::json; this module fixes how text becomes a
// document and back.

#include "Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Deeper nesting, or more values, count as invalid: nothing may exhaust memory
// or stack, or take more than a fraction of a second, on a hostile file. A
// document's values cost far more time and memory than its text; the limit
// is far above what the companion's window list holds.
inline constexpr int maxJsonDepth = 512;
inline constexpr std::size_t maxJsonValues = 1000000;

// One complete JSON text whose top-level value is an object, parsed in time
// linear in its length; nullopt otherwise.
std::optional<nlohmann::json> parseJsonObject(std::string_view text);

// The same for a peer's answer whose top-level value is `top`, with why not:
// "it is not JSON", "it nests deeper than 512 levels", "it holds more than
// 1000000 values", "it is not a JSON array"…
enum class JsonTop { object, array };
Result<nlohmann::json> parseJsonWithin(std::string_view text, JsonTop top);

// Compact JSON with the keys of every object in ascending byte order, "/" as
// "\/", non-ASCII written raw, and every whole number in the signed 64-bit
// range as an integer (800.0 gives 800). Other numbers take the shortest form
// that reads back the same. nullopt when the value cannot be written (a
// non-finite number or a value that is not JSON).
std::optional<std::string> writeJson(const nlohmann::json& value);

// The value as a signed 64-bit integer when it is a JSON number whose value is
// whole and in range; nullopt for every other value (800.5, "800", true, null).
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

}  // namespace platform
