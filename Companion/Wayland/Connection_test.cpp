// A compositor that takes the connection and then says nothing costs a
// deadline, not a hang.

#include "Companion/Wayland/Globals.h"
#include "Companion/Wayland/testing/SilentSocket.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>

namespace companion::wayland {
namespace {

// The connect succeeds because the socket exists, so the probe gets as far as the registry
// roundtrip and must fail there, in the wait for an answer.
TEST(Connection, ASilentCompositorTimesOut) {
  TemporaryDirectory runtime;
  const testing::SilentSocket silent(runtime / "wayland-silent");
  ASSERT_TRUE(silent.bound());
  const auto started = std::chrono::steady_clock::now();
  const auto globals =
      probeGlobals(runtime / "wayland-silent", platform::Deadline::after(std::chrono::milliseconds(300)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(globals);
  EXPECT_EQ(globals.error().message, "the Wayland compositor did not answer in time");
  // A little under the 300 ms deadline, to allow for timer slack, yet long enough to show that the
  // probe really waited.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// With no socket at the path the connect itself fails, so the error carries the system's text for
// a missing file and the deadline plays no part.
TEST(Connection, NoCompositorAtAll) {
  TemporaryDirectory runtime;
  const auto globals =
      probeGlobals(runtime / "wayland-none", platform::Deadline::after(std::chrono::milliseconds(300)));
  ASSERT_FALSE(globals);
  EXPECT_EQ(globals.error().message,
            "cannot connect to the Wayland display " + (runtime / "wayland-none") + ": No such file or directory");
}

}  // namespace
}  // namespace companion::wayland
