#pragma once
// Where the tool and the companion meet: the exchange directory and the names
// of one exchange's two files in it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shotlux {

// A response file larger than this counts as not there.
inline constexpr std::size_t maxResponseBytes = std::size_t{64} << 20;

// <user data directory>/Shotlux/cli; nullopt when the user has no data directory.
std::optional<std::string> exchangeDirectory();

std::string requestPath(std::string_view directory, std::string_view id);
std::string responsePath(std::string_view directory, std::string_view id);

}  // namespace shotlux
