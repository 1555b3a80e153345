#include "Companion/Wayland/Gnome/WindowIds.h"

#include <algorithm>

namespace companion::gnome {

std::int64_t WindowIds::listed(std::uint64_t shellId) {
  if (shellId <= static_cast<std::uint64_t>(largestListedId) &&
      !shellIds_.contains(static_cast<std::int64_t>(shellId))) {
    return static_cast<std::int64_t>(shellId);
  }
  if (const auto known = standIns_.find(shellId); known != standIns_.end()) return known->second;
  while (shellIds_.contains(next_)) --next_;
  const std::int64_t standIn = next_--;
  standIns_.emplace(shellId, standIn);
  shellIds_.emplace(standIn, shellId);
  return standIn;
}

std::optional<std::uint64_t> WindowIds::shellId(std::int64_t listedId) const {
  if (const auto standIn = shellIds_.find(listedId); standIn != shellIds_.end()) return standIn->second;
  if (listedId <= 0 || listedId > largestListedId) return std::nullopt;
  return static_cast<std::uint64_t>(listedId);
}

void WindowIds::keepOnly(std::span<const std::uint64_t> present) {
  for (auto entry = standIns_.begin(); entry != standIns_.end();) {
    if (std::find(present.begin(), present.end(), entry->first) == present.end()) {
      // next_ is left alone, so a freed number is not handed out again.
      shellIds_.erase(entry->second);
      entry = standIns_.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace companion::gnome
