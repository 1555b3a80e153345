// Hyprland's answers to j/clients and j/monitors (the input split at its
// first NUL byte): whatever the bytes, windows or a failure, and every
// rectangle on the 32-bit plane, far edges included.

#include "Companion/Wayland/Hyprland/HyprlandWindows.h"
#include "fuzz/FuzzInput.h"

#include <limits>

namespace {

bool onThePlane(const companion::Rect& rect) {
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  return std::int64_t{rect.x} + rect.width <= highest && std::int64_t{rect.y} + rect.height <= highest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzInput(data, size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const auto found =
      companion::hyprland::windowsOnScreen(input.substr(0, split), input.substr(std::min(split + 1, input.size())));
  if (!found) {
    FUZZ_CHECK(!found.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(onThePlane(found->screen));
  for (const companion::hyprland::HyprlandWindow& entry : found->windows) {
    FUZZ_CHECK(entry.window.id > 0 && entry.window.id <= 0xFFFFFFFF);
    FUZZ_CHECK(entry.window.rect && onThePlane(*entry.window.rect) && !entry.window.rect->empty());
  }
  return 0;
}
