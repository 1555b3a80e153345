#include "Companion/Desktop/AppMatch.h"

#include <gtest/gtest.h>

namespace {

using companion::foldCase;
using companion::WindowInfo;
using companion::windowMatchesApp;

TEST(AppMatch, LooksAtEveryNameOfTheAppIgnoringCase) {
  WindowInfo editor;
  editor.instance = "gimp-2.10";
  editor.className = "Gimp-2.10";
  editor.processName = "gimp-bin";
  editor.applicationIds = {"org.example.PhotoTool"};
  WindowInfo terminal;  // no WM_CLASS: known by its process only
  terminal.processName = "xterm";
  WindowInfo german;
  german.className = "Straßenkarte Ärger";

  struct Case {
    const WindowInfo& window;
    const char* query;
    bool matches;
  };
  const Case cases[] = {
      {editor, "GIMP", true},
      {editor, "2.10", true},
      {editor, "-BIN", true},
      {editor, "photot", true},
      {editor, "", true},
      {editor, "inkscape", false},
      {editor, "gimp 2", false},
      {terminal, "XTerm", true},
      {terminal, "rxvt", false},
      {german, "STRASSEN", true},                  // full case folding
      {german, "\xC3\xA4rger", true},              // ä against Ä
      {german, "A\xCC\x88RGER", true},             // decomposed Ä
      {german, "Arger", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowMatchesApp(c.window, foldCase(c.query)), c.matches) << c.query;
  }
}

TEST(AppMatch, FoldingMendsIllFormedText) {
  EXPECT_EQ(foldCase("AB\xFF"), "ab\xEF\xBF\xBD");
}

}  // namespace
