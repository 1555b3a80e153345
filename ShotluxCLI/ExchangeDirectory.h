#pragma once
// What the tool takes from the exchange directory (its place and the names of
// one exchange's two files in it are part of the contract).

#include <cstddef>

namespace shotlux {

// A response file larger than this counts as not there: it is refused without
// being read, and whatever fits is read and parsed in a fraction of a second.
// The companion's largest list (thousands of windows with long titles) is a
// few MiB.
inline constexpr std::size_t maxResponseBytes = std::size_t{16} << 20;

}  // namespace shotlux
