#include "Platform/LocalTime.h"

namespace platform {

std::optional<std::tm> localTime(std::time_t instant) {
  tzset();  // localtime_r need not read $TZ itself
  std::tm broken{};
  if (localtime_r(&instant, &broken) == nullptr) return std::nullopt;
  return broken;
}

}  // namespace platform
