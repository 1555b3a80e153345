#include "Companion/X11/Monitors.h"

#include "Companion/Desktop/testing/Printing.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

TEST(OnItsMonitor, TheVisiblePartFromTheTopLeftOfTheMonitorMostOfItIsOn) {
  const Rect screen{0, 0, 1920, 1080};
  const ScreenLayout one{screen, {screen}};
  // Two monitors side by side and a third below the right one; nothing under the left one.
  const ScreenLayout three{{0, 0, 1920, 2160}, {{0, 0, 800, 1080}, {800, 0, 1120, 1080}, {800, 1080, 1120, 1080}}};
  const struct {
    const char* what;
    ScreenLayout layout;
    Rect window;
    Rect listed;
  } cases[] = {
      {"one monitor: as placed", one, {30, 40, 120, 80}, {30, 40, 120, 80}},
      {"partly off the screen: the part on it", one, {-20, 1000, 100, 100}, {0, 1000, 80, 80}},
      {"on the left monitor", three, {30, 40, 120, 80}, {30, 40, 120, 80}},
      {"on the right one", three, {900, 100, 40, 30}, {100, 100, 40, 30}},
      {"on the one below", three, {850, 1100, 40, 30}, {50, 20, 40, 30}},
      {"across two, more on the left", three, {700, 100, 200, 50}, {700, 100, 200, 50}},
      {"across two, more on the right", three, {750, 100, 200, 50}, {-50, 100, 200, 50}},
      {"across two, more below", three, {900, 1000, 50, 200}, {100, -80, 50, 200}},
      {"on no monitor: in the screen's pixels", three, {100, 1200, 50, 50}, {100, 1200, 50, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(onItsMonitor(c.window, c.layout), c.listed) << c.what;
}

}  // namespace
}  // namespace companion
