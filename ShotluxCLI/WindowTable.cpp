/*
 * Builds the lines of the window table. headerLine() and windowLine() both go through tableLine(),
 * so titles and values share the same column positions, and padColumn() brings each cell except
 * the last to its exact width. Texts are stripped of control characters before they are measured,
 * so the replacements count towards the width.
 */
#include "ShotluxCLI/WindowTable.h"

#include "Contract/Contract.h"
#include "Platform/Graphemes.h"
#include "ShotluxCLI/Response.h"
#include "ShotluxCLI/TerminalText.h"

namespace shotlux {
namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026, one character

std::string tableLine(std::string_view id, std::string_view app, std::string_view title, std::string_view size) {
  std::string line = padColumn(id, idColumnWidth);
  line.append(" ").append(padColumn(app, appColumnWidth));
  line.append(" ").append(padColumn(title, titleColumnWidth));
  // The last column is not padded, so a long size only lengthens the line.
  line.append(" ").append(size);
  return line;
}

std::string integerText(const JsonObject& window, std::string_view key) {
  return std::to_string(integerMember(window, key).value_or(0));
}

std::string cellText(const JsonObject& window, std::string_view key) {
  return withoutControlCharacters(textMember(window, key).value_or(""));
}

}  // namespace

std::string padColumn(std::string_view text, std::size_t width) {
  // Without this, width - 1 below would wrap around to a huge count.
  if (width == 0) return {};
  const std::size_t characters = platform::countGraphemes(text);
  // At width 8, "1234567" gets one space, but "12345678" becomes "1234567" and the ellipsis.
  std::string cell = characters < width
                         ? std::string(text) + std::string(width - characters, ' ')
                         : std::string(platform::leadingGraphemes(text, width - 1)) + std::string(ellipsis);
  // A prepended mark (U+0600...) at the end of the text joins what follows
  // it, the first space or the ellipsis, into one character.
  while (platform::countGraphemes(cell) < width) cell += ' ';
  return cell;
}

std::string headerLine() { return tableLine("ID", "APP", "TITLE", "SIZE"); }

std::string windowLine(const JsonObject& window) {
  return tableLine(integerText(window, contract::keyId), cellText(window, contract::keyApp),
                   cellText(window, contract::keyTitle),
                   integerText(window, contract::keyWidth) + "x" + integerText(window, contract::keyHeight));
}

}  // namespace shotlux
