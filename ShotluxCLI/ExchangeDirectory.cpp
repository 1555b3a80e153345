/*
 * Places the contract's exchange path under the user data directory, or passes on the directory's
 * absence.
 */
#include "ShotluxCLI/ExchangeDirectory.h"

#include "Contract/Contract.h"
#include "Platform/DataDirectory.h"

namespace shotlux {

std::optional<std::string> exchangeDirectory() {
  const auto data = platform::userDataDirectory();
  if (!data) return std::nullopt;
  return contract::exchangeDirectoryIn(*data);
}

}  // namespace shotlux
