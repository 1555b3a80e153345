/*
 * Checks the choice of a window and the arithmetic on rectangles with literal candidates, so no
 * desktop is needed. The requests come from byId and byApp, or are left empty to reach the
 * defaults. Results are compared whole, as a Choice or as a failure with its exact text, so
 * rewording a message in WindowChoice.cpp breaks these tests.
 */
#include "Companion/Desktop/WindowChoice.h"

#include "Companion/Desktop/testing/CaptureRequests.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

using testing::byApp;
using testing::byId;
using Chosen = platform::Result<Choice>;
using platform::failure;

const Rect screen{0, 0, 1280, 720};

std::size_t chosenIndex(const Chosen& choice) {
  if (!choice) {
    ADD_FAILURE() << choice.error().message;
    // Beyond any list used here, so the caller's comparison fails as well.
    return 99;
  }
  return choice->index;
}

TEST(WindowChoice, ByIdByAppThenTheFocusedThenTheFrontmost) {
  // The focused window is second on purpose: a choice by focus gives 1 and a choice by order gives
  // 0, so the two rules cannot be mistaken for each other.
  std::vector<Candidate> candidates = {
      {.id = 1'000'000'001, .rect = {0, 0, 100, 100}, .appNames = {"org.gnome.Terminal", "", "Terminal"}},
      {.id = 1'000'000'002,
       .rect = {50, 50, 100, 100},
       .focused = true,
       .appNames = {"firefox-esr", "org.mozilla.firefox", ""}},
  };
  EXPECT_EQ(chosenIndex(chooseCandidate(candidates, byId(1'000'000'002), screen)), 1u);
  EXPECT_EQ(chosenIndex(chooseCandidate(candidates, byApp("TERMINAL"), screen)), 0u);
  EXPECT_EQ(chosenIndex(chooseCandidate(candidates, byApp("mozilla"), screen)), 1u) << "any of its names";
  EXPECT_EQ(chosenIndex(chooseCandidate(candidates, CaptureRequest{}, screen)), 1u) << "focused, though not in front";
  candidates[1].focused = false;
  EXPECT_EQ(chosenIndex(chooseCandidate(candidates, CaptureRequest{}, screen)), 0u) << "none focused: the frontmost";
  // The window spans x -50 to 50 and y 700 to 800; a 1280x720 screen leaves x 0 to 50 and y 700 to
  // 720.
  EXPECT_EQ(chooseCandidate({{.id = 3, .rect = {-50, 700, 100, 100}}}, byId(3), screen),
            Chosen(Choice{0, {0, 700, 50, 20}}))
      << "the part on screen";
}

TEST(WindowChoice, SaysWhyNoneIsChosen) {
  // Starts at x 2000, past the screen's right edge at 1280, so it can be found but never shown.
  const std::vector<Candidate> offScreen = {{.id = 7, .rect = {2000, 0, 100, 100}, .appNames = {"app"}}};
  EXPECT_EQ(chooseCandidate({}, CaptureRequest{}, screen), Chosen(failure("no window is on screen")));
  EXPECT_EQ(chooseCandidate(offScreen, byId(8), screen), Chosen(failure("no window with id 8 is on screen")));
  EXPECT_EQ(chooseCandidate(offScreen, byId(7), screen), Chosen(failure("no window with id 7 is on screen")))
      << "off screen";
  EXPECT_EQ(chooseCandidate(offScreen, byApp("other"), screen),
            Chosen(failure("no window of an app matching \"other\"")));
  EXPECT_EQ(chooseCandidate(offScreen, CaptureRequest{}, screen), Chosen(failure("the window is not on screen")));
}

TEST(WindowChoice, KeepsTheVisiblePartInTheFramesPixels) {
  struct Case {
    Rect shown, visible;
    std::uint32_t frameWidth, frameHeight;
    Rect expected;
  };
  // In the second case the scale is 1 and the left edge is 0 - (-30) = 30. In the third it is 240
  // / 120 = 2, so the edges at 100 and 200 become 20 and 220, a width of 200.
  const Case cases[] = {
      // shadows of 10 around a window wholly on screen
      {{90, 90, 120, 70}, {100, 100, 100, 50}, 120, 70, {10, 10, 100, 50}},
      // the window's left part off screen
      {{-30, 90, 120, 70}, {0, 100, 80, 50}, 120, 70, {30, 10, 80, 50}},
      // a monitor of scale 2: twice the pixels
      {{90, 90, 120, 70}, {100, 100, 100, 50}, 240, 140, {20, 20, 200, 100}},
      // all of it
      {{0, 0, 64, 48}, {0, 0, 64, 48}, 64, 48, {0, 0, 64, 48}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visiblePartOfFrame(c.shown, c.visible, c.frameWidth, c.frameHeight), c.expected)
        << c.shown.x << "," << c.shown.y;
  }
  EXPECT_TRUE(visiblePartOfFrame({}, {0, 0, 5, 5}, 10, 10).empty());
}

}  // namespace
}  // namespace companion
