#pragma once
// How a command run ends, decided before anything is written, so that the
// decision can be checked without ending the process.

#include "ShotluxCLI/Shotlux.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shotlux {

struct Outcome {
  std::int32_t status = exitSuccess;
  std::vector<std::string> lines;  // standard output, on success
  std::string message;             // the diagnostic, otherwise

  bool operator==(const Outcome&) const = default;
};

Outcome printing(std::vector<std::string> lines);
Outcome failing(std::int32_t status, std::string message);

Outcome noResponse();

// A response that does not report success: its "error" text when it has one
// (even an empty one) with its control characters made harmless, else the
// command's own message.
Outcome companionFailure(const JsonObject& response, std::string_view fallbackMessage);

// Success with one line of JSON; no line when the writer refuses the value,
// "{}" when its bytes are not valid UTF-8.
Outcome jsonOutput(const nlohmann::json& value);

inline constexpr std::string_view cannotWriteOutputMessage = "cannot write to standard output";

// Writes the lines and returns on success; otherwise, or when the lines
// cannot be written, ends the process through `fail` (status 1 for a failed
// write, with the system's reason).
void finish(const Outcome& outcome);

}  // namespace shotlux
