#include "Companion/Wayland/Sway/SwayIpc.h"

#include "Companion/Wayland/testing/SilentSocket.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace companion::sway {
namespace {

TEST(SwayIpc, ASilentOrMissingSwayCostsTheDeadlineAtMost) {
  TemporaryDirectory runtime;
  const testing::SilentSocket silent(runtime / "sway-ipc.sock");
  ASSERT_TRUE(silent.bound());
  SwayIpc ipc(runtime / "sway-ipc.sock");
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ipc.request(IpcMessage::getTree, "", wayland::Deadline::after(std::chrono::milliseconds(300)), error));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(error, "sway IPC did not answer in time");

  SwayIpc missing(runtime / "no-such.sock");
  EXPECT_FALSE(
      missing.request(IpcMessage::getTree, "", wayland::Deadline::after(std::chrono::milliseconds(300)), error));
  EXPECT_EQ(error, "cannot connect to sway IPC at " + (runtime / "no-such.sock") + ": No such file or directory");
}

}  // namespace
}  // namespace companion::sway
