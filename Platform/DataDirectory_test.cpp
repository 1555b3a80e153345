/*
 * Checks the fallback rules for the XDG variables against a made-up home, then creates real
 * directories in a scratch directory and reads their permission bits back. Nothing under /home/u
 * is touched, since the lookups only build strings.
 */
#include "Platform/DataDirectory.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(DataDirectory, FollowsTheXdgRules) {
  const struct {
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/data/x", "/data/x"},
      {nullptr, "/home/u/.local/share"},
      {"", "/home/u/.local/share"},
      {"relative/dir", "/home/u/.local/share"},
  };
  ScopedVariable home("HOME", "/home/u");
  for (const auto& c : cases) {
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(platform::userDataDirectory(), c.expected) << (c.xdg ? c.xdg : "unset");
  }
  ScopedVariable state("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(platform::userStateDirectory(), "/home/u/.local/state");
}

class PrivateDirectories : public ::testing::Test {
 protected:
  // Must stay declared before root_, which is initialised from it.
  TemporaryDirectory scratch_;
  const fs::path& root_ = scratch_.path();
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(PrivateDirectories, CreatesMissingLevelsPrivateAndReusesExistingOnes) {
  const fs::path target = root_ / "share" / "Shotlux" / "cli";
  ASSERT_TRUE(platform::makePrivateDirectories(target));
  EXPECT_EQ(modeOf(root_ / "share" / "Shotlux"), 0700u);
  EXPECT_EQ(modeOf(target), 0700u);
  // Widens the mode to 0750, which differs from the 0700 of a new directory, so a second call that
  // reset it would show.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(platform::makePrivateDirectories(target));
  EXPECT_EQ(modeOf(target), 0750u) << "an existing directory is reused as it is";
}

TEST_F(PrivateDirectories, FailsWhenAFileBlocksALevel) {
  // Here the file is a middle level, so the mkdir below it fails. In the next case it is the last
  // level, where mkdir reports EEXIST and the final directory check must refuse it.
  std::ofstream(root_ / "Shotlux") << "x";
  EXPECT_FALSE(platform::makePrivateDirectories(root_ / "Shotlux" / "cli"));
  std::ofstream(root_ / "cli") << "x";
  EXPECT_FALSE(platform::makePrivateDirectories(root_ / "cli"));
}

}  // namespace
