/*
 * Makes random UUIDs as text and checks that form. Sixteen bytes from the kernel get their fixed
 * version and variant bits and are then written as hexadecimal digits. Writer and check share the
 * hyphen positions and the length, so they cannot drift apart.
 */
#include "Platform/Uuid.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace platform {
namespace {

// Indexes in the finished text, earlier hyphens counted: 8 + 1 + 4 = 13.
constexpr std::array<std::size_t, 4> hyphenPositions = {8, 13, 18, 23};
constexpr std::size_t uuidTextLength = 36;

bool isHyphenPosition(std::size_t index) {
  for (const std::size_t position : hyphenPositions) {
    if (index == position) return true;
  }
  return false;
}

bool fillRandom(std::array<std::uint8_t, 16>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A signal may interrupt the call before any byte arrives; that is retried, while other errors
    // give up.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::string> randomUuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fillRandom(bytes)) return std::nullopt;
  // Only the high half is fixed: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(uuidTextLength);
  for (const std::uint8_t byte : bytes) {
    // After four bytes the text is 8 long, so a hyphen goes in before the fifth.
    if (isHyphenPosition(text.size())) text.push_back('-');
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

bool isUuidText(std::string_view text) {
  if (text.size() != uuidTextLength) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    const bool ok = isHyphenPosition(index) ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform
