#pragma once
// Names made at compile time from a name and a suffix, such as the bus names
// and object paths below the companion's.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace contract {

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

namespace detail {
template <const std::string_view& base, Literal suffix>
inline constexpr auto joinedChars = [] {
  std::array<char, base.size() + suffix.view().size() + 1> chars{};  // the last one stays NUL
  std::ranges::copy(suffix.view(), std::ranges::copy(base, chars.begin()).out);
  return chars;
}();
}  // namespace detail

// `base` followed by `suffix`, e.g. joined<appBundleID, ".Error.TimedOut">. It
// lives in static storage and ends in NUL, so .data() suits C interfaces.
template <const std::string_view& base, Literal suffix>
inline constexpr std::string_view joined{detail::joinedChars<base, suffix>.data(),
                                         detail::joinedChars<base, suffix>.size() - 1};

}  // namespace contract
