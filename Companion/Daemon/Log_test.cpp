/*
 * Checks the log's text helpers against exact strings and its file handling against real files.
 * The file cases write through a Log and then read the disk, because what matters is which file a
 * line ended up in. Each of them works in its own temporary directory named with the process id,
 * cleared before use and removed at the end, so that runs do not see each other's files.
 */
#include "Companion/Daemon/Log.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace companion {
namespace {

TEST(LogLine, KeepsEachEntryOneLineOfValidUtf8) {
  EXPECT_EQ(oneLogLine("title \"a\nb\"\t\x1b[31m caf\xc3\xa9", 100), "title \"a\\x0ab\"\\x09\\x1b[31m caf\xc3\xa9");
  EXPECT_EQ(oneLogLine("bad \xff byte", 100), "bad \xef\xbf\xbd byte");
  // The é takes bytes 2 and 3, so a limit of 3 falls inside it; the cut moves back to 2 and the
  // dots follow "ab".
  EXPECT_EQ(oneLogLine("ab\xc3\xa9", 3), "ab...") << "cut between characters";
  EXPECT_EQ(oneLogLine("abc", 3), "abc");
}

TEST(LogLine, EscapesWhatWouldChangeHowTheLineReads) {
  // Some literals below are split in two because a hex escape takes in every hex digit that
  // follows it: "\x9b2" would be read as one number.
  const struct {
    const char* name;
    std::string message;
    std::string line;
  } cases[] = {
      {"C1 control sequence introducer",
       "/tmp/a\xc2\x9b"
       "2Jb.png",
       "/tmp/a\\u009b2Jb.png"},
      {"C1 NEL and the last C1", "\xc2\x85\xc2\x9f", "\\u0085\\u009f"},
      {"right-to-left override", "/tmp/\xe2\x80\xaegnp.exe", "/tmp/\\u202egnp.exe"},
      {"embeddings, marks and isolates", "\xe2\x80\xaa\xe2\x80\x8f\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c",
       "\\u202a\\u200f\\u2066\\u2069\\u061c"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"text around them is kept",
       "\xc2\xa0"
       "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
       "\xc2\xa0"
       "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneLogLine(c.message, 100), c.line) << c.name;
}

// Three things can stand at the log's name when the next line comes: a file with content, nothing,
// or an empty file. Only the first keeps the log out.
TEST(Log, FollowsItsNameToANewFileButNeverIntoSomeonesData) {
  const fs::path directory = fs::temp_directory_path() / ("shotlux-log-replaced-" + std::to_string(::getpid()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string path = (directory / "Shotlux.log").string();
  Log log(path);
  log.write("before");
  ASSERT_TRUE(platform::writeFileAtomically(path, "a picture\n"));  // as a capture --out onto it does
  log.write("after the replacement");
  EXPECT_EQ(platform::readRegularFile(path, 1000), std::optional<std::string>("a picture\n"))
      << "the file now at the log's name is the user's and stays as it is";

  fs::remove(path);
  log.write("after the removal");
  const auto made = platform::readRegularFile(path, 1000);
  ASSERT_TRUE(made);
  // The space before the message is the one after the time stamp and the newline ends the entry,
  // so this finds a whole line and not just the words.
  EXPECT_NE(made->find(" after the removal\n"), std::string::npos) << *made;

  fs::rename(path, path + ".old");
  ASSERT_TRUE(platform::writeFileAtomically(path, ""));  // a log rotator's fresh, empty file
  log.write("after the rotation");
  const auto rotated = platform::readRegularFile(path, 1000);
  ASSERT_TRUE(rotated);
  EXPECT_NE(rotated->find(" after the rotation\n"), std::string::npos) << *rotated;
  fs::remove_all(directory);
}

TEST(Log, WritesTimestampedLinesAndRotatesAtItsBound) {
  const fs::path directory = fs::temp_directory_path() / ("shotlux-log-" + std::to_string(::getpid()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string path = (directory / "Shotlux.log").string();
  {
    // A line takes 24 bytes for the stamp and its space, the message, and a newline. "entry 10
    // with some words to fill the file" makes 66, so three fit in 200 bytes and a fourth does not;
    // twenty entries force several rotations.
    Log log(path, 200);
    log.write("first");
    const auto content = platform::readRegularFile(path, 1000);
    ASSERT_TRUE(content);
    EXPECT_TRUE(std::regex_match(*content, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} first\n)"))) << *content;
    for (int i = 0; i < 20; ++i) log.write("entry " + std::to_string(i) + " with some words to fill the file");
  }
  const auto current = platform::readRegularFile(path, 1000);
  const auto previous = platform::readRegularFile(path + ".1", 1000);
  ASSERT_TRUE(current && previous);
  EXPECT_LE(current->size(), 200u);
  EXPECT_LE(previous->size(), 200u);
  EXPECT_NE(current->find("entry 19 "), std::string::npos) << "the newest entry is kept";
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 2) << "one older file at most";
  fs::remove_all(directory);
}

TEST(JournalStream, MatchesOnlyTheNamedDeviceAndInode) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string device = std::to_string(info.st_dev);
  const std::string inode = std::to_string(info.st_ino);
  EXPECT_TRUE(isJournalStream(fd, (device + ":" + inode).c_str()));
  // Wrong inode, wrong device, trailing text, no colon, empty, and no numbers: a value that
  // matches only in part must not count.
  for (const std::string& other :
       {device + ":" + std::to_string(info.st_ino + 1), std::to_string(info.st_dev + 1) + ":" + inode,
        device + ":" + inode + "x", device + inode, std::string(), std::string("journal")}) {
    EXPECT_FALSE(isJournalStream(fd, other.c_str())) << other;
  }
  EXPECT_FALSE(isJournalStream(fd, nullptr)) << "unset";
  ::close(fd);
  // Nothing is opened after the close, so the number still names no file, although the value
  // itself would match.
  EXPECT_FALSE(isJournalStream(fd, (device + ":" + inode).c_str())) << "a closed descriptor";
}

}  // namespace
}  // namespace companion
