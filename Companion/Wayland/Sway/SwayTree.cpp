#include "Companion/Wayland/Sway/SwayTree.h"

#include "Platform/Json.h"
#include "Platform/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace companion::sway {
namespace {

using nlohmann::json;

std::string text(const json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string() ? platform::toValidUtf8(found->get<std::string>()) : "";
}

// A whole number in the signed 64-bit range; 2^64-1 is none (it would read as -1).
std::optional<std::int64_t> integer(const json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || !found->is_number_integer()) return std::nullopt;
  return platform::jsonInteger(*found);
}

constexpr std::int64_t largestId = 9'999'999'999;  // ids have at most 10 digits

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

// The children in `key`, most recently focused first (sway's `focus` lists
// ids so), the others after them in their order. Each rank is looked up once.
std::vector<const json*> inFocusOrder(const json& node, const char* key) {
  const json& focus = array(node, "focus");
  std::unordered_map<std::int64_t, std::size_t> rankOfId;
  rankOfId.reserve(focus.size());
  for (std::size_t i = 0; i < focus.size(); ++i) {
    if (const auto id = platform::jsonInteger(focus[i])) rankOfId.try_emplace(*id, i);
  }
  std::vector<std::pair<std::size_t, const json*>> ranked;
  for (const json& child : array(node, key)) {
    if (!child.is_object()) continue;
    const auto id = integer(child, "id");
    const auto found = id ? rankOfId.find(*id) : rankOfId.end();
    ranked.emplace_back(found != rankOfId.end() ? found->second : focus.size(), &child);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const json*> children;
  children.reserve(ranked.size());
  for (const auto& [rank, child] : ranked) children.push_back(child);
  return children;
}

enum class Layer { fullscreen, floating, tiled };

struct Layers {
  std::vector<SwayWindow> fullscreen, floating, tiled;

  std::vector<SwayWindow>& of(Layer layer) {
    return layer == Layer::fullscreen ? fullscreen : layer == Layer::floating ? floating : tiled;
  }
};

std::optional<SwayWindow> windowOf(const json& view) {
  const auto id = integer(view, "id");
  if (!id || *id <= 0 || *id > largestId) return std::nullopt;
  SwayWindow window;
  window.window.id = *id;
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
  window.toplevelIdentifier = text(view, "foreign_toplevel_identifier");
  return window;
}

// Workspaces say fullscreen_mode 1 too: only a container or a view is ever fullscreen.
bool isFullscreen(const json& node) {
  const std::string type = text(node, "type");
  return (type == "con" || type == "floating_con") && integer(node, "fullscreen_mode").value_or(0) != 0;
}

// Depth first, children in focus order before the floating ones top down,
// with a stack of its own: sway's tree is outside input, however deep.
void collect(const json& top, Layers& layers) {
  std::vector<std::pair<const json*, Layer>> stack = {{&top, Layer::tiled}};
  while (!stack.empty()) {
    auto [node, layer] = stack.back();
    stack.pop_back();
    if (isFullscreen(*node)) layer = Layer::fullscreen;
    if (isView(*node)) {
      if (!flag(*node, "visible")) continue;
      if (auto window = windowOf(*node)) layers.of(layer).push_back(std::move(*window));
      continue;
    }
    // Pushed in the reverse of the order they are visited in. Floating
    // windows are listed bottom to top: the last is on top.
    const Layer floatingLayer = layer == Layer::fullscreen ? layer : Layer::floating;
    for (const json& child : array(*node, "floating_nodes")) {
      if (child.is_object()) stack.emplace_back(&child, floatingLayer);
    }
    const std::vector<const json*> children = inFocusOrder(*node, "nodes");
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(*child, layer);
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
    collect(*output, layers);
  }
  for (auto* layer : {&layers.fullscreen, &layers.floating, &layers.tiled}) {
    for (SwayWindow& window : *layer) tree.windows.push_back(std::move(window));
  }
  // Each window once, also if a container were listed twice.
  std::unordered_set<std::int64_t> seen;
  seen.reserve(tree.windows.size());
  std::erase_if(tree.windows, [&](const SwayWindow& window) { return !seen.insert(window.window.id).second; });
  return tree;
}

platform::Result<SwayTree> parseTree(std::string_view text) {
  auto root = platform::parseJsonWithin(text, platform::JsonTop::object);
  if (!root) return platform::failure("sway's layout tree cannot be read: " + root.error().message);
  return readTree(*root);
}

}  // namespace companion::sway
