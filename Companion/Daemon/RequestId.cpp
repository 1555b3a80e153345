#include "Companion/Daemon/RequestId.h"

#include "Platform/Uuid.h"
#include "Contract/Contract.h"

namespace companion {

std::optional<std::string> requestIdOfFileName(std::string_view name) {
  if (!name.ends_with(contract::requestSuffix)) return std::nullopt;
  name.remove_suffix(contract::requestSuffix.size());
  if (!platform::isUuidText(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace companion
