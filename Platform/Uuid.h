#pragma once
// Random identifiers in the standard UUID text form, and a check of that form.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A new random version-4 UUID from the kernel's generator, as 36 characters:
// upper-case hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
// nullopt only when the kernel gives no random bytes.
std::optional<std::string> randomUuid();

// Whether `text` has exactly the form randomUuid() gives (any version, upper
// case only). Ids that come from outside are checked with it before they name
// a file: the form has no "/" and no "..".
bool isUuidText(std::string_view text);

}  // namespace platform
