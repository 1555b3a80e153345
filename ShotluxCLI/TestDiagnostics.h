#pragma once
// The exact standard-error texts that death tests expect.

#include "ShotluxCLI/Shotlux.h"

#include <string>
#include <string_view>

inline std::string usageErrorText(std::string_view message) {
  return "shotlux: " + std::string(message) + "\n\n" + std::string(helpText) + "\n";
}

inline std::string failText(std::string_view message) { return "shotlux: " + std::string(message) + "\n"; }

#include "ShotluxCLI/Outcome.h"

#include <ostream>

// Readable failure output for outcome comparisons.
inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{status " << outcome.status << ", message \"" << outcome.message << "\", lines [";
  for (const auto& line : outcome.lines) *out << "\n  \"" << line << "\"";
  *out << "]}";
}
