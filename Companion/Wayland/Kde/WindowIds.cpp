/*
 * Gives each window handle a number and finds the handle by that number again. A new handle starts
 * from the value preferredId derives from its text and moves up to the first free one; a known
 * handle gets its stored number back. The two maps mirror each other, so whatever adds or removes
 * an entry must change both.
 */
#include "Companion/Wayland/Kde/WindowIds.h"

#include <unordered_set>

namespace companion::kde {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t fnv1a(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

std::uint32_t preferredId(const std::string& handle) {
  std::uint32_t value = 0;
  int digits = 0;
  for (const char c : handle) {
    if (c == '{' || c == '}' || c == '-') continue;
    const int digit = hexValue(c);
    if (digit < 0) return fnv1a(handle);
    // Eight digits of 4 bits fill the 32 bits; later ones are only counted, to tell a UUID's 32
    // digits from other text.
    if (digits < 8) value = (value << 4) | static_cast<std::uint32_t>(digit);
    ++digits;
  }
  return digits == 32 ? value : fnv1a(handle);
}

std::int64_t WindowIds::idFor(const std::string& handle) {
  if (const auto known = ids_.find(handle); known != ids_.end()) return known->second;
  // 0 is never an id; the values wrap within 32 bits, which have room for every window.
  std::uint32_t candidate = preferredId(handle);
  while (candidate == 0 || handles_.contains(candidate)) ++candidate;
  // Past 4294967295 the candidate wraps to 0, which is skipped, so the search goes on at 1.
  ids_.emplace(handle, candidate);
  handles_.emplace(candidate, handle);
  return candidate;
}

std::optional<std::string> WindowIds::handleOf(std::int64_t id) const {
  const auto found = handles_.find(id);
  return found != handles_.end() ? std::optional(found->second) : std::nullopt;
}

void WindowIds::keepOnly(const std::vector<std::string>& handles) {
  const std::unordered_set<std::string> live(handles.begin(), handles.end());
  for (auto it = ids_.begin(); it != ids_.end();) {
    if (live.contains(it->first)) {
      ++it;
    } else {
      handles_.erase(it->second);
      it = ids_.erase(it);
    }
  }
}

}  // namespace companion::kde
