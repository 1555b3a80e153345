#include "Companion/X11/TextProperty.h"

#include "Platform/Utf8.h"

namespace companion {
namespace {

constexpr char escape = '\x1B';
constexpr unsigned char controlSequenceIntroducer = 0x9B;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

void appendLatin1(std::string& utf8, unsigned char byte) {
  if (byte < 0x80) {
    utf8.push_back(static_cast<char>(byte));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

// The state of a compound-text reader: which sets the two halves hold.
struct Halves {
  bool leftIsAscii = true;
  bool rightIsLatin1 = true;
};

// Length of an escape sequence: ESC, intermediate bytes 0x20-0x2F, one final byte.
size_t escapeLength(std::string_view text) {
  size_t i = 1;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
  return i < text.size() ? i + 1 : text.size();
}

// Applies a designation; the halves not named by it stay as they are.
void designate(std::string_view sequence, Halves& halves) {
  if (sequence.size() != 3) {  // a multi-byte set (ESC $ ( F...): neither half is readable as Latin-1
    if (sequence.size() > 2 && sequence[1] == '$') {
      (sequence[2] == ')' || sequence[2] == '-' ? halves.rightIsLatin1 : halves.leftIsAscii) = false;
    }
    return;
  }
  const char set = sequence[1], final = sequence[2];
  if (set == '(') halves.leftIsAscii = final == 'B';
  if (set == ')' || set == '-') halves.rightIsLatin1 = set == '-' && final == 'A';
}

// ESC % / F M L: an extended segment of (M-128)*128 + (L-128) bytes in a named encoding.
size_t extendedSegmentLength(std::string_view text) {
  if (text.size() < 6) return text.size();
  const auto m = static_cast<unsigned char>(text[4]), l = static_cast<unsigned char>(text[5]);
  if (m < 0x80 || l < 0x80) return 6;
  return std::min(text.size(), 6 + static_cast<size_t>(m - 0x80) * 128 + (l - 0x80));
}

}  // namespace

std::string latin1ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) appendLatin1(utf8, static_cast<unsigned char>(c));
  return utf8;
}

std::string compoundTextToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  Halves halves;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (text.starts_with("\x1B%G")) {
      const size_t end = text.find("\x1B%@", 3);
      utf8 += platform::toValidUtf8(text.substr(3, end == std::string_view::npos ? end : end - 3));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 3);
    } else if (text.starts_with("\x1B%/")) {
      utf8 += replacement;
      text.remove_prefix(extendedSegmentLength(text));
    } else if (byte == static_cast<unsigned char>(escape)) {
      const size_t length = escapeLength(text);
      designate(text.substr(0, length), halves);
      text.remove_prefix(length);
    } else if (byte == controlSequenceIntroducer) {  // direction changes: nothing to show
      size_t i = 1;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      text.remove_prefix(std::min(text.size(), i + 1));
    } else {
      if (byte == '\t' || byte == '\n') {
        utf8.push_back(static_cast<char>(byte));
      } else if (byte >= 0x20 && byte < 0x7F) {
        if (halves.leftIsAscii) utf8.push_back(static_cast<char>(byte)); else utf8 += replacement;
      } else if (byte >= 0xA0) {
        if (halves.rightIsLatin1) appendLatin1(utf8, byte); else utf8 += replacement;
      }
      text.remove_prefix(1);
    }
  }
  return utf8;
}

}  // namespace companion
