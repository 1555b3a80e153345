#pragma once
// Filling in the @NAME@ placeholders of the texts the KDE backend ships
// (its KWin script, its desktop entry).

#include <string>
#include <string_view>

namespace companion::kde {

inline void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace companion::kde
