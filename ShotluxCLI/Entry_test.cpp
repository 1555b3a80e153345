/*
 * Fixes the size and shape of the help text, and checks what the two diagnostic functions write
 * and which status they exit with.
 */
#include "ShotluxCLI/Shotlux.h"
#include "ShotluxCLI/TestDiagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace shotlux {
namespace {

TEST(HelpText, Has28LinesIn1222BytesWithoutAFinalLineFeed) {
  EXPECT_EQ(helpText.size(), 1222u);
  EXPECT_EQ(std::count(helpText.begin(), helpText.end(), '\n'), 27);
  EXPECT_NE(helpText.back(), '\n');
  EXPECT_EQ(helpText.find(" \n"), std::string_view::npos) << "no line has trailing blanks";
  // Eight ASCII bytes and the three bytes of the dash make 11, so this also shows that the text is
  // stored as UTF-8.
  EXPECT_EQ(helpText.substr(0, 11), "shotlux \xE2\x80\x94");
  EXPECT_TRUE(helpText.ends_with("\n  shotlux capture --screen"));
}

TEST(Diagnostics, UsageErrorWritesMessageBlankLineAndUsage) {
  EXPECT_EXIT(usageError("--out needs a path"), ::testing::ExitedWithCode(2),
              ::testing::ContainsRegex("^shotlux: --out needs a path\n\nshotlux "));
  // A plain string is used as a regular expression searched for within standard error, so the "^"
  // is needed to tie it to the start.
  EXPECT_EXIT(usageError(""), ::testing::ExitedWithCode(2), "^shotlux: \n\n");
}

TEST(Diagnostics, FailWritesOneLineAndEndsWithTheCode) {
  EXPECT_EXIT(fail("capture failed", 1), ::testing::ExitedWithCode(1), "^shotlux: capture failed\n$");
  EXPECT_EXIT(fail(noResponseMessage, 3), ::testing::ExitedWithCode(3),
              "^shotlux: the Shotlux app did not respond. Is it installed and running\\?\n$");
}

}  // namespace
}  // namespace shotlux
