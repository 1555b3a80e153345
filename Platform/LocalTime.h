#pragma once
// Calendar time in the local time zone ($TZ honoured).

#include <ctime>
#include <optional>

namespace platform {

// The instant broken down in local time; nullopt when it cannot be represented.
std::optional<std::tm> localTime(std::time_t instant);

}  // namespace platform
