#pragma once
// Which windows belong to an app named on the command line.

#include <span>
#include <string>
#include <string_view>

namespace companion {

// Unicode case folding (after canonical composition), so that comparisons
// ignore case in every script. Ill-formed UTF-8 is mended first.
std::string foldCase(std::string_view text);

// True when one of the names a window is known by (its class, process,
// application ids...) contains `foldedQuery` (already folded with foldCase).
bool namesMatchApp(std::span<const std::string> names, std::string_view foldedQuery);

}  // namespace companion
