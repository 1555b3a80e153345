/*
 * Feeds raw property bytes to the two text decoders and compares the results with exact UTF-8. One
 * test covers Latin-1; the other runs a table of compound text through a single loop, from whole
 * titles and single character sets to malformed and truncated input. Many of its rows fix what is
 * dropped, what turns into U+FFFD and where decoding resumes.
 */
#include "Companion/X11/TextProperty.h"

#include <gtest/gtest.h>

namespace {

using companion::compoundTextToUtf8;

TEST(TextProperty, Latin1BecomesUtf8WithoutControls) {
  EXPECT_EQ(companion::latin1ToUtf8("Caf\xE9 \xDC"), "Caf\xC3\xA9 \xC3\x9C");
  // The bytes 0x01, 0x7F and 0x85 vanish, while tab and newline stay. 0xA0 is the first graphic
  // character above the upper control range, so it is kept and becomes the two bytes C2 A0.
  EXPECT_EQ(companion::latin1ToUtf8("a\x01\tb\x7F\x85\n\xA0"), "a\tb\n\xC2\xA0");
}

// The first cases are the bytes Xlib wrote for real xterm titles.
TEST(TextProperty, CompoundTextSegmentsBecomeUtf8) {
  // Some literals are split in two because a \x escape takes in as many hex digits as follow it:
  // \xA2 directly before "essai" would swallow the e.
  const struct {
    const char* name;
    // An extended segment gives its length in two bytes with the high bit set, (first - 128) * 128
    // + (second - 128). So 80 8B is 11: six bytes of "big5-0", the 0x02 that ends the name and
    // four bytes of text. Keep the two in step when editing a row.
    std::string input;
    std::string expected;
  } cases[] = {
      {"greek (iso 8859-7)", "\x1B-F\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", "Ελληνικά"},
      {"cyrillic (iso 8859-5)", "\x1B-L\xBA\xD8\xE0\xD8\xDB\xDB\xD8\xE6\xD0", "Кириллица"},
      {"japanese (jis x 0208)", "\x1B$(BF|K\\8l$N%?%$%H%k", "日本語のタイトル"},
      {"chinese (jis x 0208, then gb 2312)", "\x1B$(BCfJ8\x1B$(A1jLb", "中文标题"},
      {"korean (ks c 5601)", "\x1B$(CGQ19>n\x1B(B \x1B$(CA&8q", "한국어 제목"},
      {"latin-1, greek and utf-8",
       "Fen\xEAtre d\x1B-F\xA2"
       "essai \x1B%G\xE2\x9C\x93\x1B%@",
       "Fenêtre d’essai ✓"},
      {"mixed, ending in a 94x94 set",
       "Mixed: caf\xE9 \x1B%G\xE2\x80\x93\x1B%@ \x1B-F\xC5\xEB\xEB\xDC\xE4\xE1, \x1B-L\xC0\xDE\xE1\xE1\xD8\xEF, "
       "\x1B$(BF|K\\",
       "Mixed: café – Ελλάδα, Россия, 日本"},
      {"plain ascii", "xmessage", "xmessage"},
      {"latin-1 right half by default",
       "\xDCn\xEF"
       "code",
       "\xC3\x9Cn\xC3\xAF"
       "code"},
      {"explicit latin-1 designations", "\x1B(B\x1B-A\xE9", "é"},
      {"latin-1 back after another 96-set", "\x1B-F\xE1\x1B-A\xE1", "αá"},
      {"94x94 sets in the right half", "\x1B$)B\xB0\xA1 \x1B$)C\xB0\xA1 \x1B$)A\xB0\xA1", "亜 가 啊"},
      {"jis x 0212", "\x1B$(D\x30\x21", "丂"},
      {"cns 11643 planes 1 and 2", "\x1B$(G\x44\x21\x1B$(H\x21\x21", "一乂"},
      {"jis x 0201 roman and katakana", "\x1B(J\\~\x1B)I\xB1\xB2", "¥‾ｱｲ"},
      {"thai (iso 8859-11)", "\x1B-T\xA1", "ก"},
      {"extended segments",
       "\x1B%/2\x80\x8B"
       "big5-0\x02\xA4\xA4\xA4\xE5.\x1B%/1\x80\x89koi8-r\x02\xC1\xC2",
       "中文.аб"},
      {"utf-8 segment", "a \x1B%G\xF0\x9F\x8E\x89\x1B%@ b", "a 🎉 b"},
      {"unterminated utf-8 segment", "\x1B%G\xC3\xA9", "é"},
      {"invalid bytes inside a utf-8 segment", "\x1B%G\xFF\x1B%@", "\xEF\xBF\xBD"},
      {"undefined characters of a known set", "\x1B-F\xAE\xE1", "\xEF\xBF\xBDα"},
      {"undefined 94x94 character", "\x1B$(B\x7E\x7E\x30\x21", "\xEF\xBF\xBD亜"},
      {"half a 94x94 character", "\x1B$(B\x30\x21\x30", "亜\xEF\xBF\xBD"},
      {"unknown 96-set: one replacement a character", "\x1B-Z\xE1\xE2\x1B-A\xE1", "\xEF\xBF\xBD\xEF\xBF\xBDá"},
      {"unknown 94x94 set: one replacement a character", "\x1B$(Z\x30\x21\x30\x22\x1B(Bok",
       "\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"space stays a space in a 94x94 set", "\x1B$(B\x30\x21 \x30\x21", "亜 亜"},
      {"unknown extended segment skipped whole",
       std::string("\x1B%/1\x80\x83"
                   "abcZ",
                   10),
       "\xEF\xBF\xBDZ"},
      {"unknown extended encoding skipped whole", std::string("\x1B%/1\x80\x85x-y\x02zZ", 12), "\xEF\xBF\xBDZ"},
      {"other coding system skipped", "a\x1B%8xyz\x1B%@b",
       "a\xEF\xBF\xBD"
       "b"},
      {"direction controls dropped",
       "\x9B"
       "1]ab\x9B]",
       "ab"},
      {"other controls dropped, tab and newline kept", "a\x01\tb\x85\x7F\n", "a\tb\n"},
      {"controls inside a utf-8 segment dropped too",
       "\x1B%Ga\x1B]0;x\x07"
       "b\rc\xC2\x9B"
       "2Jd\te\x7F\x1B%@",
       "a]0;xbc2Jd\te"},
      {"controls inside an extended segment dropped too", "\x1B%/1\x80\x8Ekoi8-r\x02\xC1\x1B[2J\x07\xC2", "а[2Jб"},
      {"truncated escape", "ok\x1B(", "ok"},
      {"truncated extended segment", "ok\x1B%/1\x80", "ok"},
  };
  // EXPECT lets the loop go on after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(compoundTextToUtf8(c.input), c.expected) << c.name;
}

}  // namespace
