/*
 * Turns Hyprland's two JSON lists, clients and monitors, into one window list ordered front to
 * back. windowsOnScreen parses both, derives the shown workspaces, the usable monitors and the
 * rectangle around them, then hands these to rankedWindow for each client and sorts what comes
 * back. The small readers at the top answer a missing or mistyped field with a fallback, so one
 * odd entry is filled in or left out while the rest of the list survives. Coordinates stay 64-bit
 * until they are checked against the 32-bit plane, and are narrowed after that.
 */
#include "Companion/Wayland/Hyprland/HyprlandWindows.h"

#include "Companion/Desktop/WindowChoice.h"
#include "Platform/Json.h"
#include "Platform/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

namespace companion::hyprland {
namespace {

using nlohmann::json;

// The 32-bit limits, held as 64-bit values so that comparing with them and subtracting from them
// happens in 64 bits.
constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

// The fallback covers a missing key, a value that is no integer (1.5 or "3") and an integer that
// jsonInteger gives no value for.
std::int64_t integerAt(const json& object, const char* key, std::int64_t fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return fallback;
  return platform::jsonInteger(*found).value_or(fallback);
}

bool onThePlane(std::int64_t position) { return position >= lowest && position <= highest; }
bool aLength(std::int64_t length) { return length >= 0 && length <= highest; }

std::string textAt(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? platform::toValidUtf8(found->get<std::string>()) : "";
}

// A missing key or another type counts as false. With a mode number, 0 is false and anything else
// true, so "fullscreen": 2 reads as fullscreen.
bool flagAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  return found->is_number_integer() && found->get<std::int64_t>() != 0;  // newer versions: a fullscreen mode
}

// 0 stands for "no workspace", which is why shownWorkspaces takes 0 out of its set. Negative ids
// are real ones: special workspaces have them.
std::int64_t workspaceOf(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? integerAt(*found, "id", 0) : 0;
}

// x, y or width, height from a two-number array.
std::optional<std::pair<std::int64_t, std::int64_t>> pairAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array() || found->size() != 2 || !(*found)[0].is_number_integer() ||
      !(*found)[1].is_number_integer()) {
    return std::nullopt;
  }
  const auto first = platform::jsonInteger((*found)[0]), second = platform::jsonInteger((*found)[1]);
  if (!first || !second) return std::nullopt;
  return std::pair(*first, *second);
}

// "0x5612a0b3c1d0" -> its low 32 bits; nullopt for anything else.
std::optional<std::uint32_t> handleOf(const std::string& address) {
  // "0x" and 1 to 16 digits. More than 16 would shift the upper digits out of the 64-bit value
  // unnoticed.
  if (address.size() < 3 || address.size() > 18 || address.compare(0, 2, "0x") != 0) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < address.size(); ++i) {
    const char c = address[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  // Two addresses that differ just in their upper half give the same handle: 0x1000000aa and
  // 0x2000000aa both become 0xaa.
  return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

std::set<std::int64_t> shownWorkspaces(const json& monitors) {
  std::set<std::int64_t> shown;
  for (const json& monitor : monitors) {
    if (!monitor.is_object() || flagAt(monitor, "disabled")) continue;
    shown.insert(workspaceOf(monitor, "activeWorkspace"));
    // A special workspace is shown on top of the active one, so a monitor can add two ids.
    if (const std::int64_t special = workspaceOf(monitor, "specialWorkspace"); special != 0) shown.insert(special);
  }
  // A monitor without a readable active workspace has put 0 in. Left there, it would match each
  // client whose own workspace is missing, as that reads as 0 too.
  shown.erase(0);
  return shown;
}

// The result is above zero and finite, which monitorOf needs because it divides by it.
double scaleAt(const json& object) {
  const auto found = object.find("scale");
  if (found == object.end() || !found->is_number()) return 1.0;
  const double scale = found->get<double>();
  return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// An id of -1 means none was given; monitorFor matches ids from 0 up, so such a monitor can be
// found by overlap alone.
struct Monitor {
  std::int64_t id = -1;
  Rect area;  // logical; its far edges on the 32-bit plane (so that x + width never overflows)
  double scale = 1.0;
};

// An enabled monitor on the 32-bit plane. Hyprland tells its position in
// logical units, its size in pixels before its transform.
std::optional<Monitor> monitorOf(const json& monitor) {
  if (!monitor.is_object() || flagAt(monitor, "disabled")) return std::nullopt;
  const std::int64_t x = integerAt(monitor, "x", 0), y = integerAt(monitor, "y", 0);
  std::int64_t width = integerAt(monitor, "width", 0), height = integerAt(monitor, "height", 0);
  if (!onThePlane(x) || !onThePlane(y) || !aLength(width) || !aLength(height)) return std::nullopt;
  // The swap comes before the division by the scale: 1920x1080 turned a quarter is 1080x1920
  // pixels, and at scale 1.5 that makes 720x1280 logical units.
  if (integerAt(monitor, "transform", 0) % 2 != 0) std::swap(width, height);  // turned a quarter
  const double scale = scaleAt(monitor);
  // Cuts a length so that its far edge stays at or below `highest`: from x = 2147483000 at most
  // 647 units are left, however wide the monitor claims to be.
  const auto logical = [&](std::int64_t pixels, std::int64_t from) {
    return std::min<std::int64_t>(std::llround(double(pixels) / scale), highest - from);
  };
  // For a quotient too large for its return type, as a tiny scale can produce, llround's result is
  // unspecified. The max with 0 keeps a negative one from becoming a huge unsigned length.
  return Monitor{integerAt(monitor, "id", -1),
                 {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(logical(width, x), 0)),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(logical(height, y), 0))},
                 scale};
}

std::vector<Monitor> monitorsOf(const json& monitors) {
  std::vector<Monitor> found;
  for (const json& monitor : monitors) {
    if (auto entry = monitorOf(monitor)) found.push_back(*entry);
  }
  return found;
}

// The rectangle around every monitor.
Rect screenAround(const std::vector<Monitor>& monitors) {
  Rect around;
  for (const Monitor& monitor : monitors) around = boundingBox(around, monitor.area);
  return around;
}

// The monitor Hyprland names for the window, else the one most of it is on.
const Monitor* monitorFor(const json& client, const Rect& logical, const std::vector<Monitor>& monitors) {
  // The returned pointer points into `monitors` and holds as long as that vector is unchanged. It
  // is null when the named id is not listed and the window overlaps no monitor.
  const std::int64_t named = integerAt(client, "monitor", -1);
  for (const Monitor& monitor : monitors) {
    if (named >= 0 && monitor.id == named) return &monitor;
  }
  const Monitor* most = nullptr;
  std::uint64_t largest = 0;
  for (const Monitor& monitor : monitors) {
    const Rect part = intersection(logical, monitor.area);
    // Widened to 64 bits before multiplying, as two 32-bit sides can overflow 32 bits. The strict
    // > lets the first monitor win a tie and keeps a zero overlap from counting.
    if (const std::uint64_t area = std::uint64_t{part.width} * part.height; area > largest) {
      largest = area;
      most = &monitor;
    }
  }
  return most;
}

// As the capture shows the window: its export comes at the scale of its
// monitor, cut to the part on the screen; placed in the pixels of that
// monitor's capture.
Rect inCapturePixels(const Rect& logical, const Monitor* monitor, const Rect& screen) {
  // Example at scale 2, monitor at 0,0: a window at -20,100 sized 100x200 is visible from 0,100
  // with 80x200. Its whole frame is 200x400 pixels, the part kept 160x400, placed at 0,200.
  const Rect visible = intersection(logical, screen);
  if (monitor == nullptr || visible.empty()) return logical;
  const double scale = monitor->scale;
  const auto pixels = [scale](std::int64_t units) { return std::llround(double(units) * scale); };
  const Rect part = visiblePartOfFrame(logical, visible, static_cast<std::uint32_t>(pixels(logical.width)),
                                       static_cast<std::uint32_t>(pixels(logical.height)));
  // Subtracted in 64 bits, since the distance between two 32-bit positions may not fit in 32. The
  // result is negative for a window that begins left of or above its monitor.
  return {static_cast<std::int32_t>(pixels(std::int64_t{visible.x} - monitor->area.x)),
          static_cast<std::int32_t>(pixels(std::int64_t{visible.y} - monitor->area.y)), part.width, part.height};
}

// A window with its sort keys, which are dropped once the order is settled. Lower comes first in
// both.
struct Ranked {
  HyprlandWindow entry;
  int layer;  // 0 fullscreen, 1 floating, 2 tiled
  std::int64_t recency;
};

std::optional<Ranked> rankedWindow(const json& client, const std::set<std::int64_t>& shown,
                                   const std::vector<Monitor>& monitors, const Rect& screen) {
  // The defaults differ in effect: without "mapped" a client is left out, without "hidden" it
  // counts as visible.
  if (!client.is_object() || !flagAt(client, "mapped") || flagAt(client, "hidden")) return std::nullopt;
  if (!shown.contains(workspaceOf(client, "workspace"))) return std::nullopt;
  const auto handle = handleOf(textAt(client, "address"));
  const auto at = pairAt(client, "at");
  const auto size = pairAt(client, "size");
  // The low 32 bits of an address can be 0, and such a window is skipped. The test after this one
  // relies on its order: position and length are known to fit in 32 bits before they are added, so
  // the 64-bit sums cannot overflow.
  if (!handle || *handle == 0 || !at || !size || size->first <= 0 || size->second <= 0) return std::nullopt;
  // All on the 32-bit plane, its far edges included.
  if (!onThePlane(at->first) || !onThePlane(at->second) || !aLength(size->first) || !aLength(size->second) ||
      !onThePlane(at->first + size->first) || !onThePlane(at->second + size->second)) {
    return std::nullopt;
  }
  Ranked ranked;
  Window& window = ranked.entry.window;
  window.id = *handle;
  const std::string className = textAt(client, "class");
  const std::string initialClass = textAt(client, "initialClass");
  window.app = className.empty() ? initialClass : className;
  window.title = textAt(client, "title");
  // The range checks above make these casts lossless; a width of 4294967297 would otherwise turn
  // into 1.
  ranked.entry.logical = Rect{static_cast<std::int32_t>(at->first), static_cast<std::int32_t>(at->second),
                              static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second)};
  const Rect& logical = ranked.entry.logical;
  window.rect = inCapturePixels(logical, monitorFor(client, logical, monitors), screen);
  // A pid that is missing or out of range leaves the field at its default.
  if (const std::int64_t pid = integerAt(client, "pid", 0); pid > 0 && pid <= 0x7FFFFFFF) {
    window.pid = static_cast<std::uint32_t>(pid);
  }
  // 0 marks the focused window and larger numbers an older focus. Without the field the window is
  // unfocused and gets the largest recency, so it sorts last in its layer.
  const std::int64_t focusHistory = integerAt(client, "focusHistoryID", -1);
  window.focused = focusHistory == 0;
  ranked.entry.appNames = {className, initialClass};
  ranked.entry.toplevelIdentifier = textAt(client, "stableId");
  // Fullscreen is asked first, so a floating window made fullscreen belongs to layer 0.
  ranked.layer = flagAt(client, "fullscreen") ? 0 : flagAt(client, "floating") ? 1 : 2;
  ranked.recency = focusHistory < 0 ? INT64_MAX : focusHistory;
  return ranked;
}

}  // namespace

platform::Result<HyprlandWindows> windowsOnScreen(std::string_view clientsJson, std::string_view monitorsJson) {
  const auto clients = platform::parseJsonWithin(clientsJson, platform::JsonTop::array);
  const auto monitors = platform::parseJsonWithin(monitorsJson, platform::JsonTop::array);
  if (!clients || !monitors) {
    return platform::failure(
        "Hyprland answered its window list in a form the companion does not understand (" +
        std::string(!clients ? "clients: " + clients.error().message : "monitors: " + monitors.error().message) + ")");
  }
  // A monitor beyond the plane is missing from `placed`, yet its workspaces still count as shown,
  // so windows on them can be listed.
  const std::set<std::int64_t> shown = shownWorkspaces(*monitors);
  const std::vector<Monitor> placed = monitorsOf(*monitors);
  const Rect screen = screenAround(placed);
  std::vector<Ranked> ranked;
  for (const json& client : *clients) {
    if (auto entry = rankedWindow(client, shown, placed, screen)) ranked.push_back(std::move(*entry));
  }
  // Stable, so windows equal in layer and recency, such as several without a focus history, keep
  // the order Hyprland sent them in.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.layer != b.layer ? a.layer < b.layer : a.recency < b.recency;
  });
  HyprlandWindows found{{}, screen};
  found.windows.reserve(ranked.size());
  for (Ranked& entry : ranked) found.windows.push_back(std::move(entry.entry));
  return found;
}

}  // namespace companion::hyprland
