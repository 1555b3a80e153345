#pragma once
// Request ids as the tool makes them, and the file names built from them.

#include <optional>
#include <string>
#include <string_view>

namespace companion {

// An upper-case UUID, 8-4-4-4-12 hexadecimal digits: nothing else may become
// part of a path.
bool isRequestId(std::string_view text);

// The id of a request file's name ("<id>.request.json"), or nullopt for any other name.
std::optional<std::string> requestIdOfFileName(std::string_view name);

}  // namespace companion
