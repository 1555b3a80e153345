#include "ShotluxCLI/ExchangeDirectory.h"

#include "Platform/DataDirectory.h"
#include "Contract/Contract.h"

std::optional<std::string> exchangeDirectory() {
  const auto data = platform::userDataDirectory();
  if (!data) return std::nullopt;
  return contract::exchangeDirectoryIn(*data);
}
