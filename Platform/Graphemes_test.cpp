/*
 * Checks cluster counting and cutting on UTF-8 samples written as raw bytes, so the results do not
 * depend on the source file's encoding. Both functions run the same walk over the text, once
 * without a limit and once stopping at a given cluster. The samples are joined in the tests to
 * show where neighbouring clusters separate.
 */
#include "Platform/Graphemes.h"

#include <gtest/gtest.h>

#include <string>

using platform::countGraphemes;
using platform::leadingGraphemes;

namespace {

const std::string acute = "\xCC\x81";  // U+0301 combining acute accent
// Five code points in 18 bytes, yet one cluster, since the joiners hold the three emoji together.
const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"                      // man ZWJ woman
    "\xE2\x80\x8D\xF0\x9F\x91\xA7";                                     // ZWJ girl
const std::string flagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";          // regional indicators D E
const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";          // F R
const std::string thumbsUpDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";    // emoji + skin tone modifier
const std::string hangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // L V T: one syllable
const std::string wide = "\xE6\xBC\xA2";                                // CJK, double-wide in terminals

TEST(Graphemes, CountsExtendedClustersNotBytesOrCodePoints) {
  // Regional indicators pair from the left, so three of them make two clusters. A truncated
  // sequence is not skipped as a unit: "x" and three stray bytes count as 4.
  const struct {
    const char* name;
    std::string text;
    std::size_t clusters;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "Finder", 6},
      {"combining marks", "e" + acute + "e" + acute + acute, 2},
      {"mark alone at the start", acute + "a", 2},
      {"emoji ZWJ sequence", family, 1},
      {"ZWJ sequence between letters", "a" + family + "b", 3},
      {"flags pair up their regional indicators", flagDE + flagFR, 2},
      {"odd regional indicator stands alone", flagDE + "\xF0\x9F\x87\xAB", 2},
      {"skin tone modifier", thumbsUpDark + thumbsUpDark, 2},
      {"hangul jamo", hangulJamo, 1},
      {"double-wide still one", wide + wide, 2},
      {"CR LF is one", "a\r\nb", 3},
      {"ill-formed bytes count one each", "a\xFF\x80z", 4},
      {"truncated sequence", "x\xF0\x9F\x98", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(countGraphemes(c.text), c.clusters) << c.name;
}

TEST(Graphemes, LeadingClustersNeverSplitACluster) {
  // The clusters take 3, 18, 8 and 1 bytes, so the cuts fall at 0, 3, 21, 29 and 30. A count
  // beyond four returns the whole text.
  const std::string text = "e" + acute + family + flagDE + "z";
  EXPECT_EQ(leadingGraphemes(text, 0), "");
  EXPECT_EQ(leadingGraphemes(text, 1), "e" + acute);
  EXPECT_EQ(leadingGraphemes(text, 2), "e" + acute + family);
  EXPECT_EQ(leadingGraphemes(text, 3), "e" + acute + family + flagDE);
  EXPECT_EQ(leadingGraphemes(text, 4), text);
  EXPECT_EQ(leadingGraphemes(text, 99), text);
  EXPECT_EQ(leadingGraphemes("", 3), "");
}

}  // namespace
