#pragma once
// Which windows belong to an app named on the command line.

#include "Companion/Desktop/WindowList.h"

#include <string>
#include <string_view>

namespace companion {

// Unicode case folding (after canonical composition), so that comparisons
// ignore case in every script. Ill-formed UTF-8 is mended first.
std::string foldCase(std::string_view text);

// True when the app name, WM_CLASS instance or class, process name or an
// application id contains `foldedQuery` (already folded with foldCase).
bool windowMatchesApp(const WindowInfo& window, std::string_view foldedQuery);

}  // namespace companion
