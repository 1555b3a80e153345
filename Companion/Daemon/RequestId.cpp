/*
 * Recognizes exchange file names by taking off a known suffix and checking that the rest is a
 * UUID.
 */
#include "Companion/Daemon/RequestId.h"

#include "Contract/Contract.h"
#include "Platform/Uuid.h"

namespace companion {

namespace {

// The returned view points into the caller's `name`; requestIdOfFileName copies it so that its
// result can outlive the name.
std::optional<std::string_view> idBefore(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  if (!platform::isUuidText(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> requestIdOfFileName(std::string_view name) {
  if (const auto id = idBefore(name, contract::requestSuffix)) return std::string(*id);
  return std::nullopt;
}

bool isExchangeFileName(std::string_view name) {
  return idBefore(name, contract::requestSuffix) || idBefore(name, contract::responseSuffix);
}

}  // namespace companion
