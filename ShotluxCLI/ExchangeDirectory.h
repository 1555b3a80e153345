#pragma once
// Where the tool and the companion meet: the exchange directory (the names of
// one exchange's two files in it are part of the contract).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shotlux {

// A response file larger than this counts as not there: it is refused without
// being read, and whatever fits is read and parsed in a fraction of a second.
// The companion's largest list (thousands of windows with long titles) is a
// few MiB.
inline constexpr std::size_t maxResponseBytes = std::size_t{16} << 20;

// <user data directory>/Shotlux/cli; nullopt when the user has no data directory.
std::optional<std::string> exchangeDirectory();

}  // namespace shotlux
