/*
 * Folds each query before matching, as namesMatchApp requires, and separately checks what an
 * ill-formed byte folds to.
 */
#include "Companion/Desktop/AppMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using companion::foldCase;
using companion::namesMatchApp;
using Names = std::vector<std::string>;

TEST(AppMatch, LooksAtEveryNameOfTheAppIgnoringCase) {
  const Names editor = {"gimp-2.10", "Gimp-2.10", "gimp-bin", "org.example.PhotoTool"};
  const Names terminal = {"xterm"};
  const Names german = {"Straßenkarte Ärger"};

  struct Case {
    // A reference, so the name vectors above must outlive the table.
    const Names& names;
    const char* query;
    bool matches;
  };
  // "gimp 2" fails because a space does not match the hyphen, and "Arger" because folding drops
  // case but keeps the umlaut.
  const Case cases[] = {
      {editor, "GIMP", true},          {editor, "2.10", true},    {editor, "-BIN", true},
      {editor, "photot", true},        {editor, "", true},        {editor, "inkscape", false},
      {editor, "gimp 2", false},       {terminal, "XTerm", true}, {terminal, "rxvt", false},
      {german, "STRASSEN", true},       // full case folding
      {german, "\xC3\xA4rger", true},   // ä against Ä
      {german, "A\xCC\x88RGER", true},  // decomposed Ä
      {german, "Arger", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesMatchApp(c.names, foldCase(c.query)), c.matches) << c.query;
  }
}

// 0xFF never occurs in UTF-8; it becomes U+FFFD, the three bytes EF BF BD.
TEST(AppMatch, FoldingMendsIllFormedText) { EXPECT_EQ(foldCase("AB\xFF"), "ab\xEF\xBF\xBD"); }

}  // namespace
