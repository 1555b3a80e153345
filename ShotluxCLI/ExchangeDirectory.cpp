#include "ShotluxCLI/ExchangeDirectory.h"

#include "Platform/DataDirectory.h"
#include "ShotluxCLI/Contract.h"

namespace shotlux {
namespace {

std::string fileIn(std::string_view directory, std::string_view id, std::string_view suffix) {
  std::string path(directory);
  path.append("/").append(id).append(suffix);
  return path;
}

}  // namespace

std::optional<std::string> exchangeDirectory() {
  const auto data = platform::userDataDirectory();
  if (!data) return std::nullopt;
  return contract::exchangeDirectoryIn(*data);
}

std::string requestPath(std::string_view directory, std::string_view id) {
  return fileIn(directory, id, contract::requestSuffix);
}

std::string responsePath(std::string_view directory, std::string_view id) {
  return fileIn(directory, id, contract::responseSuffix);
}

}  // namespace shotlux
