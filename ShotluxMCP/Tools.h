#pragma once
// The tools the server offers, as a model reads them: names, descriptions,
// input and output schemas, and the protocol versions it speaks.

#include "ShotluxMCP/JsonRpc.h"

#include <array>
#include <string_view>

namespace shotlux::mcp {

inline constexpr std::string_view toolListWindows = "list_windows";
inline constexpr std::string_view toolCapture = "capture";

// Newest first; the first is answered to a client asking for one not here.
inline constexpr std::array<std::string_view, 4> protocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                     "2024-11-05"};

// The client's version when it is one of ours, else the newest.
std::string_view negotiatedVersion(std::string_view requested);

// The tools/list result for that version: structured output (and titles)
// exist from 2025-06-18, annotations from 2025-03-26; older clients get
// neither rather than members they may not expect.
Json toolList(std::string_view version);

// Whether results may carry structuredContent.
bool hasStructuredContent(std::string_view version);

}  // namespace shotlux::mcp
