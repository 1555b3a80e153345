#pragma once
// `shotlux capture`: the request it sends and how it reports the response.

#include "ShotluxCLI/CaptureOptions.h"
#include "ShotluxCLI/Outcome.h"
#include "ShotluxCLI/Shotlux.h"

#include <optional>
#include <string>

namespace shotlux {

inline constexpr std::string_view captureFailedMessage = "capture failed";

// "command", "screen" and "out" always; "app" and "windowID" only when given.
JsonObject captureRequest(const CaptureOptions& options, const std::string& outputPath);

// The path line (or the JSON summary) on success, else the failure to report.
Outcome captureOutcome(const std::optional<JsonObject>& response, bool json, const std::string& outputPath);

}  // namespace shotlux
