/*
 * Builds a scratch tree of bundles, plain directories and symbolic links for each fixture test,
 * then checks which program names lead back to a bundle. The cases turn on two things: what a path
 * resolves to once its links are followed, and whether the name has a "/" at all. Working
 * directories are changed inside nested scopes, so that each block starts from its own place.
 */
#include "ShotluxCLI/LaunchTarget.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace shotlux {

namespace fs = std::filesystem;

namespace {

class CompanionBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directories have the same shape and differ in the case of the extension, so that a
    // rejection of the last two can only come from the exact comparison with "app".
    for (const char* bundle : {"Applications/Shotlux.app", "Applications/Other.APP", "Applications/Mixed.App"}) {
      fs::create_directories(root_.path() / bundle / "Contents/MacOS");
      std::ofstream(root_ / (std::string(bundle) + "/Contents/MacOS/shotlux"));
    }
    fs::create_directories(root_.path() / "usr/local/bin");
    std::ofstream(root_ / "usr/local/bin/shotlux");
    fs::create_symlink(root_ / "Applications/Shotlux.app/Contents/MacOS/shotlux", root_ / "usr/local/bin/linked");
    fs::create_directory_symlink(root_ / "Applications/Shotlux.app", root_ / "Applications/Alias.app");
    // Applications/Disguised.app/local/bin/shotlux looks like a tool three levels below a bundle,
    // but it resolves to usr/local/bin/shotlux, and three levels above that is usr, which has no
    // extension.
    fs::create_directory_symlink(root_ / "usr", root_ / "Applications/Disguised.app");
    fs::create_directory_symlink(root_ / "Applications/Shotlux.app/Contents",
                                 root_ / "usr/local/Contents");  // /usr/local seen through a bundle's link
  }
  std::string at(const std::string& name) const { return root_ / name; }
  // The expected bundles are built from this path and compared with resolved ones, so the scratch
  // path must itself be free of symbolic links.
  TemporaryDirectory root_;
};

TEST_F(CompanionBundle, FromTheProgramPathAsInvoked) {
  const std::string bundle = at("Applications/Shotlux.app");
  const struct {
    std::string programName;
    std::optional<std::string> expected;
  } cases[] = {
      {at("Applications/Shotlux.app/Contents/MacOS/shotlux"), bundle},
      {at("Applications/Shotlux.app/Contents/MacOS/missing-tool"), bundle},  // need not exist
      {at("usr/local/bin/linked"), bundle},                                  // a link into the bundle
      {at("Applications/Alias.app/Contents/MacOS/shotlux"), bundle},         // the link's target counts
      {at("Applications/Disguised.app/local/bin/shotlux"), std::nullopt},    // ...also when it is no bundle
      {at("usr/local/bin/shotlux"), std::nullopt},                           // outside any bundle
      {at("Applications/Other.APP/Contents/MacOS/shotlux"), std::nullopt},   // extension of another case
      {at("Applications/Mixed.App/Contents/MacOS/shotlux"), std::nullopt},
      {at("Applications/Shotlux.app/Contents/shotlux"), std::nullopt},  // only two levels down
      {"/Shotlux.app/Contents/shotlux", std::nullopt},                  // fewer than three above
      {"/shotlux", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(companionBundleFor(c.programName), c.expected) << c.programName;
  }
}

TEST_F(CompanionBundle, RelativePathsCountFromTheWorkingDirectory) {
  const std::string bundle = at("Applications/Shotlux.app");
  {
    const ScopedWorkingDirectory cwd(root_.path() / "Applications/Shotlux.app/Contents/MacOS");
    EXPECT_EQ(companionBundleFor("./shotlux"), bundle);
    // Three steps up from Contents/MacOS reach Applications, so this names the other bundle, which
    // its uppercase extension rules out.
    EXPECT_EQ(companionBundleFor("../../../Other.APP/Contents/MacOS/shotlux"), std::nullopt);
  }
  {
    const ScopedWorkingDirectory cwd(root_.path() / "usr/local/bin");
    EXPECT_EQ(companionBundleFor("./linked"), bundle);
    // Read as text this is usr/local/Contents/MacOS/shotlux, which would strip to usr/local. The
    // link at usr/local/Contents leads into the bundle instead.
    EXPECT_EQ(companionBundleFor("../Contents/MacOS/shotlux"), bundle);
  }
}

// The second argument replaces the default /proc/self/exe, which would name the test program here.
TEST_F(CompanionBundle, BareNamesCountFromTheExecutableNotTheWorkingDirectory) {
  const std::string bundle = at("Applications/Shotlux.app");
  const std::string inBundle = at("Applications/Shotlux.app/Contents/MacOS/shotlux");
  const std::string outside = at("usr/local/bin/shotlux");
  {
    const ScopedWorkingDirectory cwd(root_.path() / "Applications/Shotlux.app/Contents/MacOS");
    EXPECT_EQ(companionBundleFor("shotlux", outside), std::nullopt) << "a bundle's directory is no reason";
    EXPECT_EQ(companionBundleFor("", outside), std::nullopt);
  }
  {
    const ScopedWorkingDirectory cwd(root_.path() / "usr/local/bin");
    EXPECT_EQ(companionBundleFor("linked", outside), std::nullopt) << "nor a link of that name here";
    EXPECT_EQ(companionBundleFor("shotlux", inBundle), bundle);
    EXPECT_EQ(companionBundleFor("", inBundle), bundle);
    // The given path resolves to usr/local/bin/shotlux and strips to usr; the executable inside
    // the bundle is not consulted.
    EXPECT_EQ(companionBundleFor("./shotlux", inBundle), std::nullopt) << "a path with \"/\" counts as given";
  }
}

TEST(CompanionExecutable, SitsInTheBundlesMacOSDirectory) {
  EXPECT_EQ(companionExecutableIn("/Applications/Shotlux.app"), "/Applications/Shotlux.app/Contents/MacOS/Shotlux");
}

}  // namespace
}  // namespace shotlux
