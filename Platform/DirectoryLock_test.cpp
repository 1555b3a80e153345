/*
 * Holds real locks on scratch directories and probes them from the same process. This works
 * because flock() ties a lock to the open file description, so the probe's own open() competes
 * with the holder's as another process would.
 */
#include "Platform/DirectoryLock.h"

#include "Platform/FileDescriptor.h"
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>

namespace {

// The lock lasts as long as the returned descriptor, so the caller must keep it in a variable to
// stay the holder.
platform::FileDescriptor lockedBy(const std::string& directory, int operation) {
  platform::FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(::flock(file.get(), operation | LOCK_NB), 0);
  return file;
}

TEST(DirectoryLocked, SeesAnExclusiveHolderOnlyWhileItHoldsTheLock) {
  const TemporaryDirectory directory;
  EXPECT_FALSE(platform::directoryLocked(directory.path().string()));
  {
    const auto holder = lockedBy(directory.path(), LOCK_EX);
    EXPECT_TRUE(platform::directoryLocked(directory.path().string()));
  }
  EXPECT_FALSE(platform::directoryLocked(directory.path().string()));
}

TEST(DirectoryLocked, LeavesNoLockBehindForTheNextHolder) {
  const TemporaryDirectory directory;
  ASSERT_FALSE(platform::directoryLocked(directory.path().string()));
  lockedBy(directory.path(), LOCK_EX);  // fails the expectation if the probe kept a lock
}

TEST(DirectoryLocked, AnythingButADirectoryHasNoHolder) {
  const TemporaryDirectory directory;
  const std::string file = directory / "file";
  std::ofstream(file) << "x";
  const std::string link = directory / "link";
  std::filesystem::create_directory_symlink(directory.path(), link);
  // The real directory is locked, so a probe that followed the link would answer true.
  const auto holder = lockedBy(directory.path(), LOCK_EX);
  EXPECT_FALSE(platform::directoryLocked(directory / "missing"));
  EXPECT_FALSE(platform::directoryLocked(file));
  EXPECT_FALSE(platform::directoryLocked(link)) << "a link is not the directory it names";
}

}  // namespace
