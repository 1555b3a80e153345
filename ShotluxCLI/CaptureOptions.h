#pragma once
// The options of `shotlux capture`, read in argument order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shotlux {

struct CaptureOptions {
  std::optional<std::string> app;
  std::optional<std::int64_t> windowID;
  bool screen = false;
  std::optional<std::string> out;
  bool json = false;

  bool operator==(const CaptureOptions&) const = default;
};

// An optional "+" or "-", then one or more ASCII digits and nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// Later values replace earlier ones. The first faulty argument ends the
// process through `usageError`; nothing after it is looked at.
CaptureOptions readCaptureOptions(const std::vector<std::string>& args);

}  // namespace shotlux
