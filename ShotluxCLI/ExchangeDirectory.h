#pragma once
// Where the tool and the companion meet: the exchange directory (the names of
// one exchange's two files in it are part of the contract).

#include <optional>
#include <string>

namespace shotlux {

// <user data directory>/Shotlux/cli; nullopt when the user has no data directory.
std::optional<std::string> exchangeDirectory();

}  // namespace shotlux
