/*
 * Matching folds both sides to one spelling and then searches for the query as a plain substring;
 * the query arrives already folded, while each name is folded on every call.
 */
#include "Companion/Desktop/AppMatch.h"

#include "Platform/Utf8.h"

#include <utf8proc.h>

#include <cstdlib>

namespace companion {

std::string foldCase(std::string_view text) {
  const std::string valid = platform::toValidUtf8(text);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (length < 0) return valid;
  // On success utf8proc has allocated the buffer with malloc, so it is copied and then freed.
  std::string result(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
  std::free(folded);
  return result;
}

bool namesMatchApp(std::span<const std::string> names, std::string_view foldedQuery) {
  for (const std::string& name : names) {
    if (foldCase(name).find(foldedQuery) != std::string::npos) return true;
  }
  return false;
}

}  // namespace companion
