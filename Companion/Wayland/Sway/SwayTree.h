#pragma once
// The windows in sway's layout tree (the reply to get_tree), front to back.

#include "Companion/Desktop/Desktop.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companion::sway {

struct SwayWindow {
  Window window;
  std::vector<std::string> appNames;  // app_id, or the X11 class and instance: what --app matches
};

struct SwayTree {
  // Only windows sway shows: fullscreen ones first, then floating ones top
  // down, then tiled ones, most recently focused first.
  std::vector<SwayWindow> windows;
  std::string focusedOutput;  // the name of the output with the focus, when sway tells
};

SwayTree readTree(const nlohmann::json& root);
// nullopt when the text is not a JSON object.
std::optional<SwayTree> parseTree(std::string_view text);

}  // namespace companion::sway
