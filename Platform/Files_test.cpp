#include "Platform/Files.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_ / name; }
  TemporaryDirectory scratch_;
  const fs::path& root_ = scratch_.path();
};

TEST_F(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  const std::string target = path("a.json");
  std::ofstream(target) << "old content";
  ASSERT_EQ(platform::writeFileAtomically(target, "{\"ok\":true}"), 0);
  EXPECT_EQ(platform::readRegularFile(target, 1024), "{\"ok\":true}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(Files, AtomicWriteReportsTheFailingStep) {
  EXPECT_EQ(platform::writeFileAtomically(path("missing/dir/x.png"), "x"), ENOENT);
  fs::create_directory(path("dir"));
  EXPECT_EQ(platform::writeFileAtomically(path("dir"), "x"), EISDIR);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1) << "temporary removed";
}

TEST_F(Files, ReadsOnlyRegularFilesWithinTheLimit) {
  std::ofstream(path("small")) << "12345";
  EXPECT_EQ(platform::readRegularFile(path("small"), 5), "12345");
  EXPECT_EQ(platform::readRegularFile(path("small"), 4), std::nullopt);
  EXPECT_EQ(platform::readRegularFile(path("absent"), 100), std::nullopt);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::readRegularFile(path("fifo"), 100), std::nullopt) << "must not block on a FIFO";
  EXPECT_EQ(platform::readRegularFile(root_.string(), 100), std::nullopt);
  std::ofstream(path("empty"));
  EXPECT_EQ(platform::readRegularFile(path("empty"), 100), "");
}

TEST_F(Files, CanRefuseSymbolicLinks) {
  std::ofstream(path("target")) << "data";
  fs::create_symlink(path("target"), path("link"));
  EXPECT_EQ(platform::readRegularFile(path("link"), 100), "data");
  EXPECT_EQ(platform::readRegularFile(path("link"), 100, platform::Symlinks::refuse), std::nullopt);
}

TEST_F(Files, CanRefuseFilesOfOtherUsers) {
  std::ofstream(path("mine")) << "data";
  EXPECT_EQ(platform::readRegularFile(path("mine"), 100, platform::Symlinks::follow, platform::Owner::currentUser),
            "data");
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  std::ofstream(path("theirs")) << "data";
  ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::readRegularFile(path("theirs"), 100), "data");
  EXPECT_EQ(platform::readRegularFile(path("theirs"), 100, platform::Symlinks::follow, platform::Owner::currentUser),
            std::nullopt);
}

TEST_F(Files, NewFileIsCreatedOnlyUnderAFreeName) {
  const platform::NewFile created = platform::createNewFile(path("new"));
  ASSERT_EQ(created.error, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
  EXPECT_EQ(created.identity, (platform::FileIdentity{info.st_dev, info.st_ino}));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(platform::createNewFile(path("new")).error, EEXIST);
  fs::create_symlink(path("target"), path("dangling"));
  EXPECT_EQ(platform::createNewFile(path("dangling")).error, EEXIST);
  EXPECT_FALSE(fs::exists(path("target"))) << "the link is not followed";
  EXPECT_EQ(platform::createNewFile(path("missing/x")).error, ENOENT);

  platform::removeIfStillEmpty(path("new"), {info.st_dev, info.st_ino + 1});
  EXPECT_TRUE(fs::exists(path("new"))) << "another file";
  platform::removeIfStillEmpty(path("new"), created.identity);
  EXPECT_FALSE(fs::exists(path("new")));
}

}  // namespace
