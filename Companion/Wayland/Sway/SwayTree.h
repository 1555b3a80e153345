#pragma once
// The windows in sway's layout tree (the reply to get_tree), front to back.

#include "Companion/Desktop/Desktop.h"
#include "Platform/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace companion::sway {

struct SwayWindow {
  Window window;
  std::vector<std::string> appNames;  // app_id, or the X11 class and instance: what --app matches
  std::string toplevelIdentifier;     // its ext-foreign-toplevel-list identifier (sway 1.11 and later), else empty
};

struct SwayTree {
  // Only windows sway shows: fullscreen ones first, then floating ones top
  // down, then tiled ones, most recently focused first.
  std::vector<SwayWindow> windows;
  std::string focusedOutput;  // the name of the output with the focus, when sway tells
};

// Walks the tree with a stack of its own, in time O(n log n) for n nodes,
// whatever its depth and width. A view whose id is no positive integer of at
// most 10 digits is left out: no request could name it.
SwayTree readTree(const nlohmann::json& root);
// The tree in sway's reply to get_tree, or why not (not a JSON object, or
// beyond the platform's JSON limits).
platform::Result<SwayTree> parseTree(std::string_view text);

}  // namespace companion::sway
