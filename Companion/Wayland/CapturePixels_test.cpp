/*
 * Checks the conversion of logical window rectangles to capture pixels through one table of output
 * layouts and expected results, covering whole and fractional scales, clipping, and windows that
 * span outputs or miss them.
 */
#include "Companion/Wayland/CapturePixels.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

namespace companion::wayland {
namespace {

TEST(CapturePixels, AWindowInThePixelsOfItsCaptures) {
  const OutputPixels plain{{0, 0, 1280, 720}, 1280, 720};
  const OutputPixels doubled{{0, 0, 640, 360}, 1280, 720};
  const OutputPixels rightOfPlain{{1280, 0, 640, 360}, 1280, 720};  // scale 2 beside scale 1
  const OutputPixels rightOfPlainAtOne{{1280, 0, 800, 600}, 800, 600};
  // Halves round up: 301 x 1.5 = 451.5 gives 452, and 201 x 1.5 = 301.5 gives 302.
  const OutputPixels fractional{{0, 0, 1280, 720}, 1920, 1080};  // scale 1.5
  struct Case {
    const char* what;
    std::vector<OutputPixels> outputs;
    Rect logical;
    Rect expected;
  };
  // In the two-density case 100 of the 300 units lie on the first output and 200 on the second, so
  // x is (1180 - 1280) x 2 = -200 while the size stays in logical units.
  const Case cases[] = {
      {"scale 1: as placed", {plain}, {100, 50, 300, 200}, {100, 50, 300, 200}},
      {"scale 2: twice the size and position", {doubled}, {10, 20, 320, 167}, {20, 40, 640, 334}},
      {"scale 1.5", {fractional}, {100, 100, 301, 201}, {150, 150, 452, 302}},
      {"partly off screen: the part a capture shows", {plain}, {-100, 600, 300, 200}, {0, 600, 200, 120}},
      {"on the second output: from that output's corner",
       {plain, rightOfPlain},
       {1380, 10, 100, 50},
       {200, 20, 200, 100}},
      {"across outputs of one density", {plain, rightOfPlainAtOne}, {1180, 0, 200, 100}, {1180, 0, 200, 100}},
      {"across outputs of two densities: logical units",
       {plain, rightOfPlain},
       {1180, 0, 300, 100},
       {-200, 0, 300, 100}},
      {"on no output", {plain}, {2000, 2000, 10, 10}, {2000, 2000, 10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(inCapturePixels(c.logical, c.outputs), c.expected) << c.what;
}

}  // namespace
}  // namespace companion::wayland
