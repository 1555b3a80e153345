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

TEST_F(Files, AFileWrittenInPiecesAppearsWholeOnlyWhenCommitted) {
  const std::string target = path("piecewise.png");
  {
    platform::AtomicFile file(target, 0644);
    EXPECT_TRUE(file.write("first "));
    EXPECT_TRUE(file.write("second"));
    EXPECT_FALSE(fs::exists(target)) << "not before the commit";
    EXPECT_EQ(file.commit(), 0);
  }
  EXPECT_EQ(platform::readRegularFile(target, 1024), "first second");
  {
    platform::AtomicFile abandoned(path("abandoned.png"));
    EXPECT_TRUE(abandoned.write("half"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1)
      << "an abandoned file leaves nothing behind";

  platform::AtomicFile nowhere(path("missing/dir/x.png"));
  EXPECT_FALSE(nowhere.write("x"));
  EXPECT_EQ(nowhere.error(), ENOENT);
  EXPECT_EQ(nowhere.commit(), ENOENT);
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

}  // namespace
