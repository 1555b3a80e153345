/*
 * Reads the words after `capture` in one left-to-right pass, comparing each with the exact
 * spellings below. An option with a value consumes two words, so its value is never read as an
 * option itself. The code after each usageError call relies on that call not returning.
 */
#include "ShotluxCLI/CaptureOptions.h"

#include "ShotluxCLI/Shotlux.h"

namespace shotlux {
namespace {

constexpr std::string_view optionApp = "--app";
constexpr std::string_view optionWindowID = "--window-id";
constexpr std::string_view optionScreen = "--screen";
constexpr std::string_view optionOut = "--out";
constexpr std::string_view optionJson = "--json";

}  // namespace

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Built toward its sign, so that the minimum fits although its magnitude does not.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    // Both steps need a check: for 9223372036854775808 the product 9223372036854775800 still fits
    // and only adding the 8 overflows. With a leading "-", subtracting the 8 lands exactly on the
    // minimum.
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    const bool overflow =
        negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value);
    if (overflow) return std::nullopt;
  }
  return value;
}

CaptureOptions readCaptureOptions(const std::vector<std::string>& args) {
  CaptureOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Null when `word` is the last argument, so each option that takes a value tests it before
    // dereferencing.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (word == optionApp) {
      if (value == nullptr) usageError("--app needs a value");
      options.app = *value;
      ++i;
    } else if (word == optionWindowID) {
      const auto id = value == nullptr ? std::nullopt : parseDecimalInteger(*value);
      if (!id) usageError("--window-id needs a number");
      options.windowID = id;
      ++i;
    } else if (word == optionScreen) {
      options.screen = true;
    } else if (word == optionOut) {
      if (value == nullptr) usageError("--out needs a path");
      options.out = *value;
      ++i;
    } else if (word == optionJson) {
      options.json = true;
    } else {
      usageError("unknown option \"" + word + "\"");
    }
  }
  return options;
}

}  // namespace shotlux
