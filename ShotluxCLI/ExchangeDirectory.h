#pragma once
// Where the tool and the companion meet: the exchange directory (the names of
// one exchange's two files in it are part of the contract).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A response file larger than this counts as not there.
inline constexpr std::size_t maxResponseBytes = std::size_t{64} << 20;

// <user data directory>/Shotlux/cli; nullopt when the user has no data directory.
std::optional<std::string> exchangeDirectory();
