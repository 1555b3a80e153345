#pragma once
// The request files of the exchange directory: "<id>.request.json", where the
// id is an upper-case UUID (platform::isUuidText) as the tool makes them.

#include <optional>
#include <string>
#include <string_view>

namespace companion {

// The id of a request file's name ("<id>.request.json"), or nullopt for any other name.
std::optional<std::string> requestIdOfFileName(std::string_view name);

// Whether the name is that of a request or a response file of some id.
bool isExchangeFileName(std::string_view name);

}  // namespace companion
