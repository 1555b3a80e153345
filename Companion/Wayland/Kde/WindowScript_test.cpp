// What KWin's listing script reports, read back; the script itself runs in
// KdeDesktop_test against a real KWin.

#include "Companion/Wayland/Kde/WindowScript.h"

#include "Companion/Wayland/Kde/ListWindowsScript.h"

#include <gtest/gtest.h>

namespace companion::kde {
namespace {

// The entries arrive with stackingOrder 1, 5 and 3 and must come back as {b}, {c}, {a}, so the
// order can only come from sorting by that number, highest first.
TEST(WindowScriptReport, WindowsComeFrontToBackWithTheirDetails) {
  const auto listing = parseReport(R"({"screen":{"x":0,"y":0,"width":1280,"height":720},"windows":[
    {"handle":"{a}","pid":10,"resourceClass":"alpha","resourceName":"al","desktopFile":"org.alpha","caption":"A",
     "x":-5,"y":7,"width":200,"height":100,"active":false,"stackingOrder":1},
    {"handle":"{b}","pid":0,"resourceClass":"","resourceName":"beta","desktopFile":"","caption":"B \u00e9",
     "x":1,"y":2,"width":3,"height":4,"active":true,"stackingOrder":5},
    {"handle":"{c}","x":1,"y":2,"width":3,"height":4,"stackingOrder":3}]})");
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->screen, (Rect{0, 0, 1280, 720}));
  ASSERT_EQ(listing->windows.size(), 3u);
  EXPECT_EQ(listing->windows[0].handle, "{b}");
  EXPECT_EQ(listing->windows[1].handle, "{c}");
  EXPECT_EQ(listing->windows[2].handle, "{a}");
  const KwinWindow& b = listing->windows[0];
  EXPECT_EQ(b.pid, std::nullopt) << "KWin says 0 where it knows no process";
  EXPECT_EQ(b.caption, "B \xC3\xA9");
  EXPECT_TRUE(b.active);
  const KwinWindow& a = listing->windows[2];
  EXPECT_EQ(a.pid, 10u);
  EXPECT_EQ((std::tuple{a.resourceClass, a.resourceName, a.desktopFile}), (std::tuple{"alpha", "al", "org.alpha"}));
  EXPECT_EQ(a.frame, (Rect{-5, 7, 200, 100}));
  // {c} has no "active" key at all; a missing flag reads as false and does not cost the window its
  // place.
  EXPECT_FALSE(listing->windows[1].active);
}

// Two levels of failure: a report without a usable screen or window list gives nullopt as a whole,
// while a bad entry inside a good report only drops that entry.
TEST(WindowScriptReport, BrokenReportsAndEntriesAreRefused) {
  EXPECT_FALSE(parseReport("").has_value());
  EXPECT_FALSE(parseReport("[]").has_value());
  EXPECT_FALSE(parseReport(R"({"windows":[]})").has_value());
  EXPECT_FALSE(parseReport(R"({"screen":{"x":0,"y":0,"width":-1,"height":1},"windows":[]})").has_value());
  // Of these four entries only {e} survives: the first lacks a handle, {d} has the fractional
  // width 1.5, and the last is a string. The numeric caption of {e} is merely blanked.
  const auto listing = parseReport(R"({"screen":{"x":0,"y":0,"width":10,"height":10},"windows":[
    {"x":0,"y":0,"width":1,"height":1},
    {"handle":"{d}","x":0,"y":0,"width":1.5,"height":1},
    {"handle":"{e}","x":0,"y":0,"width":1,"height":1,"caption":7},
    "not an object"]})");
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->windows.size(), 1u) << "no handle, or no whole size: left out";
  EXPECT_EQ(listing->windows[0].caption, "") << "a caption that is no string counts as none";
}

// A placeholder renamed on one side only would reach KWin unfilled, so the names are checked here
// without needing a KWin.
TEST(WindowScriptReport, TheScriptHasEveryPlaceholderTheCompanionFillsIn) {
  const std::string script = listWindowsScript;
  for (const char* placeholder : {"@DESTINATION@", "@PATH@", "@INTERFACE@", "@TOKEN@"}) {
    EXPECT_NE(script.find(placeholder), std::string::npos) << placeholder;
  }
}

}  // namespace
}  // namespace companion::kde
