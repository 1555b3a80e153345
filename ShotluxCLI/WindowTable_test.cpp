/*
 * Checks the table's layout from single cells up to whole lines. The padColumn() tests cover
 * cutting and filling with clusters made of several code points, and the WindowTable tests then
 * check header positions, fallbacks and replaced control characters through headerLine() and
 * windowLine(). Expected lines are spelled out with spaces(), whose counts take in both a column's
 * padding and the separator after it.
 */
#include "ShotluxCLI/WindowTable.h"

#include "Platform/Graphemes.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

namespace shotlux {
namespace {

const std::string ellipsis = "\xE2\x80\xA6";
const std::string eAcute = "e\xCC\x81";  // e + combining acute: one character
// Five code points in 18 bytes, yet one character, so a cut by bytes or code points would split
// it.
const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"  // man ZWJ woman ZWJ girl
    "\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
const std::string wide = "\xE6\xBC\xA2";                      // double-wide in terminals
const std::string prepend = "\xD8\x80";                       // U+0600: joins the character after it

std::string times(const std::string& text, std::size_t count) {
  std::string repeated;
  for (std::size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// Each kind of character is tried at one below, at and one above the width. Seven flags still get
// a space, while eight become seven and the ellipsis. "ab" with the prepend mark counts three and
// gets five spaces, but the first space joins the mark, leaving seven characters, so a sixth space
// is added.
TEST(PadColumn, FillsStrictlyShorterTextsAndCutsTheRest) {
  constexpr std::size_t w = 8;
  const struct {
    const char* name;
    std::string text;
    std::string cell;
  } cases[] = {
      {"empty", "", spaces(w)},
      {"ascii shorter", "ID", "ID" + spaces(6)},
      {"ascii w-1", "1234567", "1234567 "},
      {"ascii w", "12345678", "1234567" + ellipsis},
      {"ascii w+1", "123456789", "1234567" + ellipsis},
      {"ascii far longer", times("x", 300), times("x", 7) + ellipsis},
      {"combining w-1", times(eAcute, w - 1), times(eAcute, w - 1) + " "},
      {"combining w", times(eAcute, w), times(eAcute, w - 1) + ellipsis},
      {"combining w+1", times(eAcute, w + 1), times(eAcute, w - 1) + ellipsis},
      {"ZWJ sequence w-1", times(family, w - 1), times(family, w - 1) + " "},
      {"ZWJ sequence w", times(family, w), times(family, w - 1) + ellipsis},
      {"ZWJ sequence w+1", times(family, w + 1), times(family, w - 1) + ellipsis},
      {"flags w-1", times(flag, w - 1), times(flag, w - 1) + " "},
      {"flags w", times(flag, w), times(flag, w - 1) + ellipsis},
      {"flags w+1", times(flag, w + 1), times(flag, w - 1) + ellipsis},
      {"double-wide counts one", times(wide, 3), times(wide, 3) + spaces(5)},
      {"a prepend mark at the end takes the first space", "ab" + prepend, "ab" + prepend + spaces(6)},
      {"a prepend mark ending w-1", times("x", w - 2) + prepend, times("x", w - 2) + prepend + spaces(2)},
      {"mixed, cut between clusters", "ab" + family + eAcute + flag + "cdef",
       "ab" + family + eAcute + flag + "cd" + ellipsis},
  };
  for (const auto& c : cases) {
    const std::string cell = padColumn(c.text, w);
    EXPECT_EQ(cell, c.cell) << c.name;
    // Counted separately from the comparison, so an expected cell of the wrong width in the table
    // above is caught too.
    EXPECT_EQ(platform::countGraphemes(cell), w) << c.name;
  }
}

// At width 1 a cut leaves no room for any of the text, only the ellipsis; width 0 gives an empty
// cell.
TEST(PadColumn, SmallestWidths) {
  EXPECT_EQ(padColumn("", 1), " ");
  EXPECT_EQ(padColumn("a", 1), ellipsis);
  EXPECT_EQ(padColumn(family, 1), ellipsis);
  EXPECT_EQ(padColumn("a", 2), "a ");
  EXPECT_EQ(padColumn("abc", 0), "");
}

// Each position is the sum of the widths before it plus one separator each: 11 + 1 = 12, 12 + 20 +
// 1 = 33 and 33 + 50 + 1 = 84. The header is plain ASCII, so bytes and characters agree here.
TEST(WindowTable, HeaderPutsTheTitlesAtFixedPositions) {
  const std::string header = headerLine();
  EXPECT_EQ(header, "ID" + spaces(10) + "APP" + spaces(18) + "TITLE" + spaces(46) + "SIZE");
  EXPECT_EQ(header.size(), 88u);
  EXPECT_EQ(header.find("APP"), 12u);
  EXPECT_EQ(header.find("TITLE"), 33u);
  EXPECT_EQ(header.find("SIZE"), 84u);
}

// The parse result is dereferenced unchecked, so the text must be a valid JSON object.
std::string lineFor(const char* window) { return windowLine(*platform::parseJsonObject(window)); }

// An empty app cell shows as 21 spaces and an empty title as 51, separator included. A width of
// 12.5 falls back to 0, whereas 600.0 is whole and shows as 600. The id 12345678901 has eleven
// digits, which is not strictly below the column width, so it is cut to ten and the ellipsis;
// 9223372036854775808 is one past the signed 64-bit range and shows as 0.
TEST(WindowTable, WindowLinesKeepTheColumnsAndShowFallbacks) {
  const struct {
    const char* window;
    std::string line;
  } cases[] = {
      {R"({"id":42,"app":"Finder","title":"Downloads","width":800,"height":600})",
       "42" + spaces(10) + "Finder" + spaces(15) + "Downloads" + spaces(42) + "800x600"},
      {R"({})", "0" + spaces(11) + spaces(21) + spaces(51) + "0x0"},
      {R"({"id":-5,"width":12.5,"height":600.0})", "-5" + spaces(10) + spaces(21) + spaces(51) + "0x600"},
      {R"({"id":4294967295})", "4294967295" + spaces(2) + spaces(21) + spaces(51) + "0x0"},
      {R"({"id":12345678901})", "1234567890" + ellipsis + " " + spaces(21) + spaces(51) + "0x0"},
      {R"({"id":-9223372036854775808})", "-922337203" + ellipsis + " " + spaces(21) + spaces(51) + "0x0"},
      {R"({"id":"42","app":7,"title":null,"width":"800","height":true})",
       "0" + spaces(11) + spaces(21) + spaces(51) + "0x0"},
      {R"({"id":9223372036854775808,"width":-1,"height":123456789012})",
       "0" + spaces(11) + spaces(21) + spaces(51) + "-1x123456789012"},
      {R"({"app":"Nineteen characters","title":""})",
       "0" + spaces(11) + "Nineteen characters " + " " + spaces(51) + "0x0"},
      {R"({"app":"Twenty characters!!!"})",
       "0" + spaces(11) + "Twenty characters!!" + ellipsis + " " + spaces(51) + "0x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineFor(c.window), c.line) << c.window;
}

// The 25 family emoji are cut to 19 and the ellipsis, and a title of exactly 50 characters is
// already cut to 49. Only a count of clusters shows the alignment, because the line's byte length
// is far larger.
TEST(WindowTable, LongTitlesAndWideCharactersStayAligned) {
  const std::string title50(50, 't');
  const std::string window =
      R"({"id":1,"app":")" + times(family, 25) + R"(","title":")" + title50 + R"(","width":1,"height":2})";
  const std::string line = windowLine(*platform::parseJsonObject(window));
  EXPECT_EQ(line, "1" + spaces(11) + times(family, 19) + ellipsis + " " + std::string(49, 't') + ellipsis + " 1x2");
  EXPECT_EQ(platform::countGraphemes(line), 84u + 3u);  // SIZE starts after 84 characters, as in the header
}

TEST(WindowTable, ControlCharactersShowAsOneReplacementCharacterEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  const JsonObject window = {{"id", 7},
                             {"app", "a\x1B[31mb\xC2\x9B"},
                             {"title", "evil\x1B]2;pwned\x07\x1B[2J\nID fake line"},
                             {"width", 1},
                             {"height", 2}};
  const std::string title = "evil" + fffd + "]2;pwned" + fffd + fffd + "[2J" + fffd + "ID fake line";
  // The app text comes to 8 characters after replacement, hence 12 spaces of padding; the title
  // comes to 31, hence 50 - 31.
  EXPECT_EQ(windowLine(window),
            "7" + spaces(11) + "a" + fffd + "[31mb" + fffd + spaces(12) + " " + title + spaces(50 - 31) + " 1x2");
}

}  // namespace
}  // namespace shotlux
