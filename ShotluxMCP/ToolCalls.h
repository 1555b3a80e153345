#pragma once
// Carrying out a tool call through the companion bridge, and the result it
// gets: a companion failure or no answer is a result with isError, in the
// words `shotlux` would print; a cancelled call gets no reply at all.

#include "ShotluxCLI/Shotlux.h"
#include "ShotluxMCP/JsonRpc.h"
#include "ShotluxMCP/ToolArguments.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shotlux::mcp {

// A capture file larger than this is refused rather than sent: far above a
// PNG of an 8K screen.
inline constexpr std::size_t maxImageBytes = std::size_t{512} << 20;

struct CallContext {
  // One exchange with the companion; `cancel` is a descriptor that becomes
  // readable when the call is cancelled.
  std::function<Bridge::Answer(const JsonObject& request, int cancel)> exchange;
  std::string captureDirectory;  // private to the server: captures not kept go there
  std::string version;           // the negotiated protocol version
};

// The reply lines (without line feed); nullopt when the call was cancelled.
std::optional<std::string> listWindowsReply(const Json& id, const CallContext& context, int cancel);
std::optional<std::string> captureReply(const Json& id, const CaptureArguments& arguments, const CallContext& context,
                                        int cancel);

// The text item of a capture's result.
std::string captureSummary(std::int64_t width, std::int64_t height, std::optional<std::int64_t> sourceWidth,
                           std::optional<std::int64_t> sourceHeight, const std::optional<std::string>& keptAt);

}  // namespace shotlux::mcp
