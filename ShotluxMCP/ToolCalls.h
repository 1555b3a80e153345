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

// A capture file larger than this is not read at all: far above a PNG of an
// 8K screen.
inline constexpr std::size_t maxImageBytes = std::size_t{512} << 20;

// The official SDK's stdio clients drop the connection on a message longer
// than 10 MiB, and others hold a whole message in memory too: a reply stays
// below that, a little room left for what follows it in the client's buffer.
// A busy 4K screen's PNG is larger; scaled down it fits.
inline constexpr std::size_t defaultMaxReplyBytes = (std::size_t{10} << 20) - (std::size_t{64} << 10);

struct CallContext {
  // One exchange with the companion; `cancel` is a descriptor that becomes
  // readable when the call is cancelled.
  std::function<Bridge::Answer(const JsonObject& request, int cancel)> exchange;
  std::string captureDirectory;  // private to the server: captures not kept go there
  std::string version;           // the negotiated protocol version
  std::size_t maxReplyBytes = defaultMaxReplyBytes;
};

// The reply lines (without line feed); nullopt when the call was cancelled.
std::optional<std::string> listWindowsReply(const Json& id, const CallContext& context, int cancel);
std::optional<std::string> captureReply(const Json& id, const CaptureArguments& arguments, const CallContext& context,
                                        int cancel);

// The text item of a capture's result.
std::string captureSummary(std::int64_t width, std::int64_t height, std::optional<std::int64_t> sourceWidth,
                           std::optional<std::int64_t> sourceHeight, const std::optional<std::string>& keptAt);

}  // namespace shotlux::mcp
