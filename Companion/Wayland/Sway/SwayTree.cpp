#include "Companion/Wayland/Sway/SwayTree.h"

#include "Platform/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace companion::sway {
namespace {

using nlohmann::json;

std::string text(const json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string() ? platform::toValidUtf8(found->get<std::string>()) : "";
}

std::optional<std::int64_t> integer(const json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

bool flag(const json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_boolean() && found->get<bool>();
}

const json& array(const json& node, const char* key) {
  static const json empty = json::array();
  const auto found = node.find(key);
  return found != node.end() && found->is_array() ? *found : empty;
}

std::optional<Rect> rectOf(const json& node) {
  const auto found = node.find("rect");
  if (found == node.end() || !found->is_object()) return std::nullopt;
  const auto x = integer(*found, "x"), y = integer(*found, "y");
  const auto width = integer(*found, "width"), height = integer(*found, "height");
  if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min(),
                         high = std::numeric_limits<std::int32_t>::max();
  return Rect{static_cast<std::int32_t>(std::clamp(*x, low, high)),
              static_cast<std::int32_t>(std::clamp(*y, low, high)), static_cast<std::uint32_t>(std::min(*width, high)),
              static_cast<std::uint32_t>(std::min(*height, high))};
}

// A view (a window of a client) rather than a container: sway tells its shell.
bool isView(const json& node) { return node.contains("shell"); }

// The children in `key`, most recently focused first (sway's `focus` lists ids so).
std::vector<const json*> inFocusOrder(const json& node, const char* key) {
  std::vector<const json*> children;
  for (const json& child : array(node, key)) {
    if (child.is_object()) children.push_back(&child);
  }
  const json& focus = array(node, "focus");
  const auto rank = [&](const json* child) {
    const auto id = integer(*child, "id");
    for (std::size_t i = 0; id && i < focus.size(); ++i) {
      if (focus[i].is_number_integer() && focus[i].get<std::int64_t>() == *id) return i;
    }
    return focus.size();
  };
  std::stable_sort(children.begin(), children.end(), [&](const json* a, const json* b) { return rank(a) < rank(b); });
  return children;
}

enum class Layer { fullscreen, floating, tiled };

struct Layers {
  std::vector<SwayWindow> fullscreen, floating, tiled;

  std::vector<SwayWindow>& of(Layer layer) {
    return layer == Layer::fullscreen ? fullscreen : layer == Layer::floating ? floating : tiled;
  }
};

SwayWindow windowOf(const json& view) {
  SwayWindow window;
  window.window.id = integer(view, "id").value_or(0);
  window.window.title = text(view, "name");
  window.window.rect = rectOf(view);
  if (const auto pid = integer(view, "pid"); pid && *pid > 0 && *pid <= std::numeric_limits<std::uint32_t>::max()) {
    window.window.pid = static_cast<std::uint32_t>(*pid);
  }
  window.window.focused = flag(view, "focused");
  const std::string appId = text(view, "app_id");
  if (!appId.empty()) window.appNames.push_back(appId);
  if (const auto properties = view.find("window_properties"); properties != view.end() && properties->is_object()) {
    for (const char* key : {"class", "instance"}) {
      if (std::string name = text(*properties, key); !name.empty()) window.appNames.push_back(std::move(name));
    }
  }
  window.window.app = window.appNames.empty() ? "" : window.appNames.front();
  return window;
}

// Workspaces say fullscreen_mode 1 too: only a container or a view is ever fullscreen.
bool isFullscreen(const json& node) {
  const std::string type = text(node, "type");
  return (type == "con" || type == "floating_con") && integer(node, "fullscreen_mode").value_or(0) != 0;
}

void collect(const json& node, Layer layer, Layers& layers) {
  if (isFullscreen(node)) layer = Layer::fullscreen;
  if (isView(node)) {
    if (flag(node, "visible")) layers.of(layer).push_back(windowOf(node));
    return;
  }
  for (const json* child : inFocusOrder(node, "nodes")) collect(*child, layer, layers);
  // Floating windows are listed bottom to top: the last is on top.
  const json& floating = array(node, "floating_nodes");
  for (auto child = floating.rbegin(); child != floating.rend(); ++child) {
    if (child->is_object()) collect(*child, layer == Layer::fullscreen ? layer : Layer::floating, layers);
  }
}

bool isScratchpad(const json& output) { return text(output, "name") == "__i3"; }

}  // namespace

SwayTree readTree(const json& root) {
  Layers layers;
  SwayTree tree;
  for (const json* output : inFocusOrder(root, "nodes")) {
    if (isScratchpad(*output)) continue;
    if (tree.focusedOutput.empty()) tree.focusedOutput = text(*output, "name");
    collect(*output, Layer::tiled, layers);
  }
  for (auto* layer : {&layers.fullscreen, &layers.floating, &layers.tiled}) {
    for (SwayWindow& window : *layer) tree.windows.push_back(std::move(window));
  }
  // Each window once, also if a container were listed twice.
  std::vector<std::int64_t> seen;
  std::erase_if(tree.windows, [&](const SwayWindow& window) {
    if (std::find(seen.begin(), seen.end(), window.window.id) != seen.end()) return true;
    seen.push_back(window.window.id);
    return false;
  });
  return tree;
}

std::optional<SwayTree> parseTree(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  return readTree(root);
}

}  // namespace companion::sway
