#pragma once
// A tool call's arguments checked against the tool's schema before anything
// is asked of the companion; each flaw names the argument.

#include "ShotluxCLI/CaptureOptions.h"
#include "ShotluxMCP/JsonRpc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace shotlux::mcp {

// The smallest max_edge: below it nothing on a screen is recognisable.
inline constexpr std::int64_t minMaxEdge = 16;

struct ArgumentError {
  std::string message;  // the JSON-RPC error's message, code -32602
};

struct CaptureArguments {
  CaptureOptions options;  // as `shotlux capture` would read them
  std::optional<std::uint32_t> maxEdge;
  std::optional<std::string> saveTo;  // absolute
};

// `arguments` is the call's "arguments" member (null when absent).
std::optional<ArgumentError> checkListArguments(const Json& arguments);
std::variant<CaptureArguments, ArgumentError> readCaptureArguments(const Json& arguments);

}  // namespace shotlux::mcp
