/*
 * Turns the JSON arguments of a tool call into typed values, or into the first error found.
 * checkShape runs first, so the steps after it see only null or an object whose keys are all
 * known. Each step then looks up one key, leaves the default if it is absent and stops at a value
 * that does not fit.
 */
#include "ShotluxMCP/ToolArguments.h"

#include "Platform/Json.h"

#include <algorithm>
#include <array>
#include <limits>

namespace shotlux::mcp {
namespace {

constexpr std::string_view windowIdArgument = "window_id";
constexpr std::string_view appArgument = "app";
constexpr std::string_view screenArgument = "screen";
constexpr std::string_view maxEdgeArgument = "max_edge";
constexpr std::string_view saveToArgument = "save_to";
constexpr std::array captureArgumentNames = {windowIdArgument, appArgument, screenArgument, maxEdgeArgument,
                                             saveToArgument};

ArgumentError invalid(std::string_view name, std::string_view what) {
  return {"invalid argument \"" + std::string(name) + "\": " + std::string(what)};
}

// Null stands for no arguments; anything else must be an object whose every
// key the tool knows. The first unknown one (in key order) is named.
std::optional<ArgumentError> checkShape(const Json& arguments, std::span<const std::string_view> known) {
  if (arguments.is_null()) return std::nullopt;
  if (!arguments.is_object()) return ArgumentError{"invalid params: \"arguments\" must be an object"};
  for (const auto& [key, value] : arguments.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return ArgumentError{"unknown argument \"" + key + "\""};
    }
  }
  return std::nullopt;
}

// Null arguments and a missing key both give nullptr. A key whose value is null gives a pointer to
// that null, so {"app": null} fails the type check instead of counting as absent.
const Json* argument(const Json& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

// With no known names every key is an error, while null and an empty object pass.
std::optional<ArgumentError> checkListArguments(const Json& arguments) { return checkShape(arguments, {}); }

std::variant<CaptureArguments, ArgumentError> readCaptureArguments(const Json& arguments) {
  if (auto error = checkShape(arguments, captureArgumentNames)) return *error;
  CaptureArguments read;
  if (const Json* id = argument(arguments, windowIdArgument)) {
    read.options.windowID = platform::jsonInteger(*id);
    if (!read.options.windowID) return invalid(windowIdArgument, "must be an integer");
  }
  if (const Json* app = argument(arguments, appArgument)) {
    if (!app->is_string()) return invalid(appArgument, "must be a string");
    read.options.app = app->get<std::string>();
  }
  // Tested after both are read, so a wrong type in either is reported before the conflict.
  if (read.options.windowID && read.options.app) {
    return ArgumentError{"invalid arguments: \"window_id\" and \"app\" cannot be used together"};
  }
  if (const Json* screen = argument(arguments, screenArgument)) {
    if (!screen->is_boolean()) return invalid(screenArgument, "must be a boolean");
    read.options.screen = screen->get<bool>();
  }
  if (const Json* edge = argument(arguments, maxEdgeArgument)) {
    const auto value = platform::jsonInteger(*edge);
    // Compared as a 64-bit value, before the cast below could turn -1280 into a huge unsigned
    // number.
    if (!value || *value < minMaxEdge) {
      return invalid(maxEdgeArgument, "must be an integer of at least " + std::to_string(minMaxEdge));
    }
    // Larger than any image: the same as no limit.
    read.maxEdge =
        static_cast<std::uint32_t>(std::min<std::int64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
  }
  if (const Json* path = argument(arguments, saveToArgument)) {
    if (!path->is_string()) return invalid(saveToArgument, "must be a string");
    const auto& text = path->get_ref<const std::string&>();
    // The empty test must come first, as front() needs a character. "~/shot.png" is refused too:
    // nothing here expands it.
    if (text.empty() || text.front() != '/') return invalid(saveToArgument, "must be an absolute path");
    // System calls end a path at the first NUL, so "/a\0b" would name the file "/a".
    if (text.find('\0') != std::string::npos) return invalid(saveToArgument, "must not contain a NUL character");
    read.saveTo = text;
  }
  return read;
}

}  // namespace shotlux::mcp
