/*
 * Copies text byte by byte, putting U+FFFD in place of control characters; only C1 controls need a
 * look at the following byte.
 */
#include "ShotluxCLI/TerminalText.h"

namespace shotlux {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr unsigned char c1Lead = 0xC2;  // U+0080 to U+00BF are C2 80 to C2 BF in UTF-8
constexpr unsigned char c1Last = 0x9F;

bool isC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C2 9B becomes one replacement, while C2 A0 or a C2 ending the text is copied unchanged.
    const bool c1 = byte == c1Lead && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= c1Last;
    if (c1) {
      shown.append(replacementCharacter);
      ++i;
    } else if (isC0OrDelete(byte)) {
      shown.append(replacementCharacter);
    } else {
      shown.push_back(text[i]);
    }
  }
  return shown;
}

}  // namespace shotlux
