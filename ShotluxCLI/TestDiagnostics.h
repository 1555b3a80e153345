#pragma once
// The exact standard-error texts that death tests expect, and readable
// failure output for outcome comparisons.

#include "ShotluxCLI/Outcome.h"
#include "ShotluxCLI/Shotlux.h"

#include <ostream>
#include <string>
#include <string_view>

namespace shotlux {

inline std::string usageErrorText(std::string_view message) {
  return "shotlux: " + std::string(message) + "\n\n" + std::string(helpText) + "\n";
}

inline std::string failText(std::string_view message) { return "shotlux: " + std::string(message) + "\n"; }

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{status " << outcome.status << ", message \"" << outcome.message << "\", lines [";
  for (const auto& line : outcome.lines) *out << "\n  \"" << line << "\"";
  *out << "]}";
}

}  // namespace shotlux
