#include "Companion/Daemon/RequestId.h"

#include "ShotluxCLI/Contract.h"

namespace companion {

bool isRequestId(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<std::string> requestIdOfFileName(std::string_view name) {
  if (!name.ends_with(contract::requestSuffix)) return std::nullopt;
  name.remove_suffix(contract::requestSuffix.size());
  if (!isRequestId(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace companion
