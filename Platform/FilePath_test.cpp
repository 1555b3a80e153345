/*
 * Checks path resolution against real files and links on disk, and the two component functions on
 * plain strings alone. The resolution tests share a fixture that builds a fresh tree before each
 * test. Inputs and expected values are spelled out below the same scratch root, so they match only
 * while the root's own path contains no symbolic link.
 */
#include "Platform/FilePath.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ResolveSymbolicLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "real/inner");
    std::ofstream(root_ / "real/inner/file");
    fs::create_directory_symlink(root_ / "real", root_ / "absolute-link");
    fs::create_directory_symlink("real/inner", root_ / "relative-link");
    // Creating a link does not look at its target, so chain-a can come before chain-b. Resolving
    // chain-a passes three links: to chain-b, to relative-link/file, and from relative-link to
    // real/inner.
    fs::create_symlink("chain-b", root_ / "chain-a");
    fs::create_symlink("relative-link/file", root_ / "chain-b");
    fs::create_symlink("loop-b", root_ / "loop-a");
    fs::create_symlink("loop-a", root_ / "loop-b");
    fs::create_symlink("nowhere/deeper", root_ / "dangling");
  }
  std::string at(const std::string& name) const { return root_ / name; }
  TemporaryDirectory root_;
};

TEST_F(ResolveSymbolicLinks, FollowsEveryLinkLikeRealpath) {
  const std::string file = at("real/inner/file");
  for (const std::string& path : {file, at("absolute-link/inner/file"), at("relative-link/file"), at("chain-a"),
                                  at("real//inner/./file/"), at("relative-link/../inner/file")}) {
    EXPECT_EQ(platform::resolveSymbolicLinks(path), file) << path;
  }
  // ".." applies to where a link leads, not to the link's own directory.
  EXPECT_EQ(platform::resolveSymbolicLinks(at("relative-link/..")), at("real"));
}

TEST_F(ResolveSymbolicLinks, KeepsAMissingTailAsWritten) {
  EXPECT_EQ(platform::resolveSymbolicLinks(at("absolute-link/missing/x.app//y/")), at("real/missing/x.app/y"));
  // The ".." takes back the missing component, so the path continues from real with inner, and the
  // "." drops out.
  EXPECT_EQ(platform::resolveSymbolicLinks(at("absolute-link/missing/../inner/./z")), at("real/inner/z"));
  // The link's relative target counts from the directory holding the link, and the tail is
  // appended although neither part exists.
  EXPECT_EQ(platform::resolveSymbolicLinks(at("dangling/tail")), at("nowhere/deeper/tail"));
}

TEST_F(ResolveSymbolicLinks, CountsRelativePathsFromTheWorkingDirectory) {
  const ScopedWorkingDirectory cwd(root_.path() / "absolute-link");
  EXPECT_EQ(platform::resolveSymbolicLinks("inner/file"), at("real/inner/file"));
  EXPECT_EQ(platform::resolveSymbolicLinks("shotlux"), at("real/shotlux"));
  EXPECT_EQ(platform::resolveSymbolicLinks("./../relative-link"), at("real/inner"));
  // Going up from "/" stays at "/". This holds only while the working directory is no deeper than
  // the number of ".." components here.
  EXPECT_EQ(platform::resolveSymbolicLinks("../../../../../../../../.."), "/");
}

TEST_F(ResolveSymbolicLinks, GivesUpOnLoopsAndEmptyPaths) {
  EXPECT_EQ(platform::resolveSymbolicLinks(at("loop-a")), std::nullopt);
  // A loop ahead of the last component must fail too, not pass for a missing tail kept as written.
  EXPECT_EQ(platform::resolveSymbolicLinks(at("loop-b/x")), std::nullopt);
  EXPECT_EQ(platform::resolveSymbolicLinks(""), std::nullopt);
}

TEST(PathComponents, DeletingTheLastComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/a/b/c", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"/Shotlux.app/Contents", "/Shotlux.app"}};
  for (const auto& c : cases) EXPECT_EQ(platform::deletingLastPathComponent(c.path), c.expected) << c.path;
}

TEST(PathComponents, ExtensionIsTheTextAfterTheLastDotOfTheLastComponent) {
  // "/x/.app" gives "app", where std::filesystem would see a dotfile without an extension.
  // "/x/trail." and "/x/noext" both give the empty text, so a caller cannot tell them apart.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/x/Shotlux.app", "app"}, {"/x/Shotlux.APP", "APP"}, {"/x/a.b.app", "app"},
               {"/x.app/y", ""},          {"/x/noext", ""},          {"/", ""},
               {"/x/.app", "app"},        {"/x/trail.", ""}};
  for (const auto& c : cases) EXPECT_EQ(platform::pathExtension(c.path), c.expected) << c.path;
}

}  // namespace
