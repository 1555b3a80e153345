#pragma once
// `shotlux list`: its arguments and how it reports the response.

#include "ShotluxCLI/Outcome.h"
#include "ShotluxCLI/Shotlux.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shotlux {

inline constexpr std::string_view listFailedMessage = "could not list windows";

// True for JSON mode (one or more "--json"), false for the table. Any other
// argument ends the process through `usageError`, naming the first one.
bool readListMode(const std::vector<std::string>& args);

// {"command":"list"}.
JsonObject listRequest();

// The "windows" member when it is an array of objects only; else an empty array.
nlohmann::json listedWindows(const JsonObject& response);

// The table or the JSON line on success, else the failure to report.
Outcome listOutcome(const std::optional<JsonObject>& response, bool json);

}  // namespace shotlux
