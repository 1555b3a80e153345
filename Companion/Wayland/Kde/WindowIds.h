#pragma once
// Integer ids for KWin's window handles (UUIDs), which `--window-id` takes.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace companion::kde {

// An id stays the same for as long as its window is listed, fits in 10
// decimal digits and belongs to one window at a time. It is the UUID's first
// 32 bits where no other window holds them (KWin's UUIDs are random, so a
// companion that starts anew mostly gives the same ids); else the next free value.
class WindowIds {
 public:
  std::int64_t idFor(const std::string& handle);
  std::optional<std::string> handleOf(std::int64_t id) const;
  // Forgets the windows no longer listed.
  void keepOnly(const std::vector<std::string>& handles);

 private:
  std::unordered_map<std::string, std::int64_t> ids_;
  std::unordered_map<std::int64_t, std::string> handles_;
};

// The first 32 bits of a UUID's hexadecimal digits (braces and hyphens
// skipped); any other text gets a hash of its bytes in the same range.
std::uint32_t preferredId(const std::string& handle);

}  // namespace companion::kde
