#pragma once
// The ids `list` shows for GNOME Shell's windows: at most 10 decimal digits,
// the same for a window's whole life.
//
// Mutter numbers windows from a random 32-bit base upwards, so its ids
// (about 1e9 to 4.3e9) fit as they are and are shown unchanged. An id too
// long to fit gets a stand-in counted down from the largest 10-digit number,
// far above anything Mutter hands out, kept while the window is listed.

#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace companion::gnome {

inline constexpr std::int64_t largestListedId = 9'999'999'999;

class WindowIds {
 public:
  // The id to list for Mutter's `shellId`.
  std::int64_t listed(std::uint64_t shellId);
  // Mutter's id for a listed one; nullopt for a stand-in no longer known.
  std::optional<std::uint64_t> shellId(std::int64_t listedId) const;
  // Forgets the stand-ins of windows that are gone (not in `present`).
  void keepOnly(std::span<const std::uint64_t> present);

 private:
  std::map<std::uint64_t, std::int64_t> standIns_;
  std::map<std::int64_t, std::uint64_t> shellIds_;
  std::int64_t next_ = largestListedId;
};

}  // namespace companion::gnome
