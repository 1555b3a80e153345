#include "Companion/X11/TextProperty.h"

#include <gtest/gtest.h>

namespace {

using companion::compoundTextToUtf8;

TEST(TextProperty, Latin1BecomesUtf8) {
  EXPECT_EQ(companion::latin1ToUtf8("Caf\xE9 \xDC"), "Caf\xC3\xA9 \xC3\x9C");
}

TEST(TextProperty, CompoundTextSegmentsBecomeUtf8) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii", "xmessage", "xmessage"},
      {"latin-1 right half by default", "\xDCn\xEF" "code", "\xC3\x9Cn\xC3\xAF" "code"},
      {"utf-8 segment", "a \x1B%G\xF0\x9F\x8E\x89\x1B%@ b", "a \xF0\x9F\x8E\x89 b"},
      {"unterminated utf-8 segment", "\x1B%G\xC3\xA9", "\xC3\xA9"},
      {"invalid bytes inside a utf-8 segment", "\x1B%G\xFF\x1B%@", "\xEF\xBF\xBD"},
      {"explicit latin-1 designations", "\x1B(B\x1B-A\xE9", "\xC3\xA9"},
      {"another 96-set: unreadable until latin-1 returns", "\x1B-F\xE1\x1B-A\xE1", "\xEF\xBF\xBD\xC3\xA1"},
      {"a 94x94 set on the left", "\x1B$(B\x30\x21\x1B(Bok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"extended segment skipped whole", std::string("\x1B%/1\x80\x83" "abcZ", 10), "\xEF\xBF\xBDZ"},
      {"direction controls dropped", "\x9B" "1]ab\x9B]", "ab"},
      {"other controls dropped, tab kept", "a\x01\tb\x85", "a\tb"},
      {"truncated escape", "ok\x1B(", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(compoundTextToUtf8(c.input), c.expected) << c.name;
}

}  // namespace
