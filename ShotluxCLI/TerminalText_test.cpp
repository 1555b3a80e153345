/*
 * Runs withoutControlCharacters() over a table of inputs, with both sides of each range boundary
 * among them.
 */
#include "ShotluxCLI/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace shotlux {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

// The NUL case gives its length explicitly, since the literal would otherwise end at the NUL. The
// C1 cases hold two bytes per control yet expect one U+FFFD each, and CR LF, although one grapheme
// cluster, expects two.
TEST(WithoutControlCharacters, ReplacesEachC0DeleteAndC1ControlByOneReplacementCharacter) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "Downloads \xE2\x80\x94 caf\xC3\xA9", "Downloads \xE2\x80\x94 caf\xC3\xA9"},
      {"NUL", std::string("a\0b", 3), "a" + fffd + "b"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {"CR LF is two", "a\r\nb", "a" + fffd + fffd + "b"},
      {"U+001F, space", "\x1F ", fffd + " "},
      {"DEL, tilde", "\x7F~", fffd + "~"},
      {"U+0080 and U+009F (CSI is U+009B)", "\xC2\x80\xC2\x9B\xC2\x9F", fffd + fffd + fffd},
      {"U+00A0 and U+00BF are no controls", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      {"retitle, clear, forged line", "evil\x1B]2;pwned\x07\x1B[2J\nID fake line",
       "evil" + fffd + "]2;pwned" + fffd + fffd + "[2J" + fffd + "ID fake line"},
      {"U+FFFD itself", fffd, fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutControlCharacters(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace shotlux
