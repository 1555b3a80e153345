/*
 * Exercises whole-file reads, atomic replacement and exclusive creation on a real scratch
 * directory. Besides content and modes, several tests count the directory's entries afterwards: a
 * leftover temporary file would raise the number. Expected failures are built from errno values
 * through strerror, the same way the code under test words them, so the comparisons do not depend
 * on the locale's text. One test watches the directory through inotify to see in which order names
 * and content appear.
 */
#include "Platform/Files.h"

#include "Platform/FileDescriptor.h"

#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What writing fails with when a step met `error`.
tl::unexpected<platform::Failure> failedWith(int error) { return platform::failure(std::strerror(error)); }

// scratch_ must stay declared before root_: members are initialised in declaration order, and
// root_ is bound from scratch_.
class Files : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_ / name; }
  TemporaryDirectory scratch_;
  const fs::path& root_ = scratch_.path();
};

TEST_F(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  const std::string target = path("a.json");
  std::ofstream(target) << "old content";
  fs::create_directory(path("other"));
  // A second name for the old inode. Writing into the existing file would change the content seen
  // here too; replacing the name leaves it alone.
  fs::create_hard_link(target, path("other/a.json"));
  ASSERT_TRUE(platform::writeFileAtomically(target, "{\"ok\":true}"));
  EXPECT_EQ(platform::readRegularFile(target, 1024), "{\"ok\":true}");
  EXPECT_EQ(platform::readRegularFile(path("other/a.json"), 1024), "old content") << "only the name is replaced";
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The two entries are a.json and other; the iterator does not descend into other.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST_F(Files, AtomicWriteReportsTheFailingStep) {
  EXPECT_EQ(platform::writeFileAtomically(path("missing/dir/x.png"), "x"), failedWith(ENOENT));
  fs::create_directory(path("dir"));
  std::ofstream(path("dir/kept")) << "kept";
  // Where names can be exchanged, the directory is first swapped out, recognised under the
  // temporary name and swapped back. Elsewhere rename itself refuses with the same error.
  EXPECT_EQ(platform::writeFileAtomically(path("dir"), "x"), failedWith(EISDIR));
  EXPECT_EQ(platform::readRegularFile(path("dir/kept"), 10), "kept") << "the directory stays where it was";
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1) << "temporary removed";
  fs::remove(path("dir/kept"));
  EXPECT_EQ(platform::writeFileAtomically(path("dir"), "x"), failedWith(EISDIR)) << "empty, too";
  EXPECT_TRUE(fs::is_directory(path("dir")));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// Uses lstat, so a link reports its own mode and not its target's. The 01 returned on failure
// equals none of the modes expected below, so a missing file cannot pass as a match.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01;
}

TEST_F(Files, AtomicWriteGivesNewFilesTheirModeAndCanKeepAReplacedFilesMode) {
  // With this umask a plain create with 0644 would end up as 0600. The umask belongs to the whole
  // process, so the old one is put back after the write.
  const mode_t previous = ::umask(077);
  ASSERT_TRUE(platform::writeFileAtomically(path("new"), "x", 0644, platform::ExistingMode::keep));
  ::umask(previous);
  EXPECT_EQ(modeOf(path("new")), 0644u) << "the mode asked for, not less the umask";
  std::ofstream(path("shared")) << "old";
  // Set explicitly because the mode std::ofstream creates files with depends on the umask.
  ASSERT_EQ(::chmod(path("shared").c_str(), 0664), 0);
  ASSERT_TRUE(platform::writeFileAtomically(path("shared"), "new", 0600, platform::ExistingMode::keep));
  EXPECT_EQ(modeOf(path("shared")), 0664u);
  EXPECT_EQ(platform::readRegularFile(path("shared"), 10), "new");
  ASSERT_TRUE(platform::writeFileAtomically(path("shared"), "again", 0600));
  EXPECT_EQ(modeOf(path("shared")), 0600u) << "replaced by default";
  fs::create_symlink(path("new"), path("link"));
  ASSERT_TRUE(platform::writeFileAtomically(path("link"), "y", 0600, platform::ExistingMode::keep));
  EXPECT_EQ(modeOf(path("link")), 0600u) << "a link is replaced, and its 0777 is not taken over";
  EXPECT_EQ(modeOf(path("new")), 0644u);
  EXPECT_EQ(platform::readRegularFile(path("new"), 10), "x") << "what the link pointed to is left alone";
}

TEST_F(Files, AtomicWriteTakesNamesUpToTheLongestAllowed) {
  // 255 bytes is the usual NAME_MAX on Linux. A temporary name made by extending the final one
  // would not fit; ".shotlux-" plus 12 hex digits takes 21 whatever the target is called.
  const std::string longest(255, 'n');
  ASSERT_TRUE(platform::writeFileAtomically(path(longest.c_str()), "x"));
  EXPECT_EQ(platform::readRegularFile(path(longest.c_str()), 10), "x");
  // The directory itself is fine, so the content gets written and only the final rename meets the
  // overlong name. The count below shows that the temporary file is gone again.
  EXPECT_EQ(platform::writeFileAtomically(path((longest + "n").c_str()), "x"), failedWith(ENAMETOOLONG));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// Content is never written under a name: a process killed while writing
// leaves no hidden file behind. Only a complete file gets a name.
TEST_F(Files, AtomicWriteNeverWritesIntoANamedFile) {
  // Non-blocking, so that a missing event fails the test instead of hanging it in read.
  platform::FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), root_.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
  ASSERT_TRUE(platform::writeFileAtomically(path("shot.png"), std::string(1 << 20, 'p')));
  // Aligned because the records are read in place as inotify_event. Identical successive events
  // are merged while unread, so the many bytes written need not mean many records.
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
  std::vector<std::string> named, written, moved;
  for (ssize_t offset = 0; offset < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    (event->mask & IN_CREATE ? named : event->mask & IN_MODIFY ? written : moved).push_back(event->name);
    // Records vary in size: len counts the name with its padding, and the next record starts after
    // it.
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_EQ(moved, std::vector<std::string>{"shot.png"});
  // Without this check the loop below would prove nothing if no write had been seen.
  ASSERT_FALSE(written.empty());
  for (const std::string& name : named) {
    EXPECT_LE(name.size(), 24u) << name;
    // Passes only where O_TMPFILE and /proc are usable; the mkostemp fallback writes into a file
    // that already has its name.
    EXPECT_EQ(std::count(written.begin(), written.end(), name), 0) << name << " was written while it had a name";
  }
}

TEST_F(Files, AFileWrittenInPiecesAppearsWholeOnlyWhenCommitted) {
  const std::string target = path("piecewise.png");
  {
    platform::AtomicFile file(target, 0644);
    EXPECT_TRUE(file.write("first "));
    EXPECT_TRUE(file.write("second"));
    EXPECT_FALSE(fs::exists(target)) << "not before the commit";
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(platform::readRegularFile(target, 1024), "first second");
  {
    // Leaving the scope without commit() is the case under test: the destructor has to clean up.
    platform::AtomicFile abandoned(path("abandoned.png"));
    EXPECT_TRUE(abandoned.write("half"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1)
      << "an abandoned file leaves nothing behind";

  // The constructor cannot throw this failure, so it keeps it in the status. write() then skips
  // the closed descriptor, and commit() returns the first error rather than one of its own.
  platform::AtomicFile nowhere(path("missing/dir/x.png"));
  EXPECT_FALSE(nowhere.write("x"));
  EXPECT_EQ(nowhere.status(), failedWith(ENOENT));
  EXPECT_EQ(nowhere.commit(), failedWith(ENOENT));
}

TEST_F(Files, ReadsOnlyRegularFilesWithinTheLimit) {
  std::ofstream(path("small")) << "12345";
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(platform::readRegularFile(path("small"), 5), "12345");
  EXPECT_EQ(platform::readRegularFile(path("small"), 4), std::nullopt);
  EXPECT_EQ(platform::readRegularFile(path("absent"), 100), std::nullopt);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::readRegularFile(path("fifo"), 100), std::nullopt) << "must not block on a FIFO";
  // A directory can be opened for reading, so it is the file type check that turns it away.
  EXPECT_EQ(platform::readRegularFile(root_.string(), 100), std::nullopt);
  std::ofstream(path("empty"));
  // An empty file gives an empty string, which is distinct from the nullopt of a failure.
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
  // Only the check on the user's own file has run by here; the rest is skipped without root.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  std::ofstream(path("theirs")) << "data";
  ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::readRegularFile(path("theirs"), 100), "data");
  EXPECT_EQ(platform::readRegularFile(path("theirs"), 100, platform::Symlinks::follow, platform::Owner::currentUser),
            std::nullopt);
}

TEST_F(Files, NewFileIsCreatedOnlyUnderAFreeName) {
  const auto created = platform::createNewFile(path("new"));
  ASSERT_TRUE(created && *created);
  struct stat info {};
  ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
  EXPECT_EQ(**created, (platform::FileIdentity{info.st_dev, info.st_ino}));
  EXPECT_EQ(info.st_size, 0);
  // A success holding an empty optional means the name is taken. It differs from a failure, which
  // carries an error text, as for the missing directory below.
  const platform::Result<std::optional<platform::FileIdentity>> taken{std::nullopt};
  EXPECT_EQ(platform::createNewFile(path("new")), taken);
  fs::create_symlink(path("target"), path("dangling"));
  EXPECT_EQ(platform::createNewFile(path("dangling")), taken);
  EXPECT_FALSE(fs::exists(path("target"))) << "the link is not followed";
  EXPECT_EQ(platform::createNewFile(path("missing/x")), failedWith(ENOENT));

  // Right device, wrong inode: the file is regular and empty, so only the identity comparison
  // keeps it.
  platform::removeIfStillEmpty(path("new"), {info.st_dev, info.st_ino + 1});
  EXPECT_TRUE(fs::exists(path("new"))) << "another file";
  platform::removeIfStillEmpty(path("new"), **created);
  EXPECT_FALSE(fs::exists(path("new")));
}

}  // namespace
