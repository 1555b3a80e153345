/*
 * Checks that making and checking the exchange directory follow one rule, on real directories
 * below a scratch directory. A make() call runs makeTrustedDirectory on the fixture's paths, and
 * the tests then look at the modes left on disk or at the exact message. Refusals that begin with
 * "cannot use" must come back unchanged from checkTrustedDirectory. The case that needs a
 * directory of another user runs only as root.
 */
#include "Platform/TrustedDirectory.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view what = "the exchange directory";

class TrustedDirectory : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order and the three paths below are built
  // from it. Nothing creates `base_` here, so a test starts with every level missing.
  TemporaryDirectory scratch_;
  const std::string base_ = scratch_ / "share";
  const std::string vendor_ = base_ + "/Shotlux";
  const std::string path_ = vendor_ + "/cli";

  platform::Result<void> make() { return platform::makeTrustedDirectory(base_, path_, what); }
  std::string refused(const std::string& reason) const {
    return "cannot use the exchange directory " + path_ + ": " + reason;
  }
};

// Uses lstat, so a symbolic link would show its own mode. A path that is missing leaves the zeroed
// struct and gives 0, which no expectation here accepts.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(TrustedDirectory, MakesMissingLevelsPrivateAndTakesPrivateOnesAsTheyAre) {
  ASSERT_TRUE(make()) << make().error().message;
  EXPECT_EQ(modeOf(vendor_), 0700u);
  EXPECT_EQ(modeOf(path_), 0700u);
  // 0755 lets others read but not write, so it is accepted, and the second make() must not set it
  // back to 0700.
  ASSERT_EQ(::chmod(path_.c_str(), 0755), 0);
  EXPECT_TRUE(make());
  EXPECT_EQ(modeOf(path_), 0755u) << "reused as it is";
  EXPECT_TRUE(platform::checkTrustedDirectory(base_, base_ + "/missing/cli", what)) << "nothing there to refuse";
}

TEST_F(TrustedDirectory, RefusesWhatAnotherUserCouldChangeAtEveryLevel) {
  const std::string elsewhere = scratch_ / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"the directory a symbolic link",
       [&] {
         fs::create_directories(vendor_);
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, path_);
       },
       refused("it is a symbolic link")},
      {"its parent a symbolic link",
       [&] {
         fs::create_directories(base_);
         // The link's target has a "cli" of its own, so the full path resolves to a directory and
         // only the link can cause the refusal.
         fs::create_directories(elsewhere + "/cli");
         fs::create_directory_symlink(elsewhere, vendor_);
       },
       refused("its parent " + vendor_ + " is a symbolic link")},
      {"the directory group-writable",
       [&] {
         fs::create_directories(path_);
         ::chmod(path_.c_str(), 0770);
       },
       refused("other users can write to it")},
      {"its parent writable by everyone, even sticky",
       [&] {
         // The sticky bit does not help here even when root runs the test and owns the directory,
         // unlike in checkOwnedByUser.
         fs::create_directories(path_);
         ::chmod(vendor_.c_str(), 01777);
       },
       refused("other users can write to its parent " + vendor_)},
      {"a file in place of its parent",
       [&] {
         fs::create_directories(base_);
         std::ofstream(vendor_) << "x";
       },
       "cannot create the exchange directory " + path_ + ": Not a directory"},
      {"a file in its place",
       [&] {
         fs::create_directories(vendor_);
         std::ofstream(path_) << "x";
       },
       "cannot create the exchange directory " + path_ + ": Not a directory"},
  };
  for (const auto& c : cases) {
    // remove_all deletes a symbolic link without following it, so `elsewhere` has to be cleared
    // separately before the next case.
    fs::remove_all(base_);
    fs::remove_all(elsewhere);
    c.arrange();
    const auto made = make();
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message, c.message) << c.name;
    // A file in the way is found only by making the directory, so those two cases have no refusal
    // to compare with the check.
    if (c.message.starts_with("cannot use")) {
      const auto checked = platform::checkTrustedDirectory(base_, path_, what);
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), made.error()) << c.name << ": the same rule";
    }
  }
}

TEST_F(TrustedDirectory, NothingIsMadeInsideAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  fs::create_directories(vendor_);
  ASSERT_EQ(::chown(vendor_.c_str(), 65534, 65534), 0);
  // With mode 0700 only the owner is left as a reason to refuse. Root could create "cli" in there
  // regardless, so its absence shows that the refusal came first.
  ASSERT_EQ(::chmod(vendor_.c_str(), 0700), 0);
  const auto made = make();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, refused("its parent " + vendor_ + " belongs to another user"));
  EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
