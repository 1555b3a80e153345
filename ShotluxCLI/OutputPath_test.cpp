/*
 * Covers the time stamp, the file names made from it, and the ways a path becomes absolute. The
 * pure functions are checked with literal values; those that depend on the process run in a
 * fixture that fixes the working directory, $HOME and $TMPDIR. One test removes the working
 * directory to reach the failure result.
 */
#include "ShotluxCLI/OutputPath.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace shotlux {
namespace {

// Takes the values as a calendar shows them and converts them to the offsets of std::tm, so March
// 2024 is stored as month 2 of year 124. The weekday and day of the year stay zero, as
// formatTimestamp does not read them.
std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(Timestamp, ZeroFillsEveryField) {
  EXPECT_EQ(formatTimestamp(calendar(2024, 3, 5, 7, 8, 9)), "20240305-070809");
  EXPECT_EQ(formatTimestamp(calendar(1999, 12, 31, 23, 59, 59)), "19991231-235959");
  EXPECT_EQ(formatTimestamp(calendar(987, 1, 1, 0, 0, 0)), "09870101-000000");
  EXPECT_EQ(defaultCaptureFileName("20240305-070809"), "shotlux-20240305-070809.png");
  EXPECT_EQ(defaultCaptureFileName("20240305-070809", 2), "shotlux-20240305-070809-2.png");
  EXPECT_EQ(defaultCaptureFileName("20240305-070809", 10), "shotlux-20240305-070809-10.png");
}

// The current time stamp in a zone `eastOfUtc` seconds ahead of UTC, taken
// around the call so that a second boundary in between cannot fail the test.
void expectTimestampIn(const char* tz, std::time_t eastOfUtc) {
  // Set before timestamp() is called, so that the conversion to local time sees this zone.
  const ScopedVariable zone("TZ", tz);
  const std::time_t before = std::time(nullptr);
  const std::string stamp = timestamp();
  const std::time_t after = std::time(nullptr);
  // Shifts the instant by the zone's offset and breaks it down as UTC. That gives the zone's local
  // time without the conversion under test.
  const auto utcStamp = [eastOfUtc](std::time_t instant) {
    instant += eastOfUtc;
    std::tm broken{};
    gmtime_r(&instant, &broken);
    return formatTimestamp(broken);
  };
  EXPECT_THAT(stamp, testing::MatchesRegex("[0-9]{8}-[0-9]{6}"));
  EXPECT_THAT(stamp, testing::AnyOf(utcStamp(before), utcStamp(after))) << tz;
}

TEST(Timestamp, UsesLocalTimeOfTz) {
  expectTimestampIn("UTC0", 0);
  // POSIX zone strings count hours west of UTC as positive, so the signs are turned round: XYZ-14
  // is 14 hours ahead of UTC, and XYZ+11:30 is 41400 seconds behind it.
  expectTimestampIn("XYZ-14", 14 * 3600);
  expectTimestampIn("XYZ+11:30", -(11 * 3600 + 30 * 60));
}

TEST(PathForming, JoinsAndMakesAbsoluteWithoutLexicalResolution) {
  EXPECT_EQ(appendPathComponent("/tmp", "a.png"), "/tmp/a.png");
  EXPECT_EQ(appendPathComponent("/tmp/", "a.png"), "/tmp/a.png");
  EXPECT_EQ(appendPathComponent("/var/t//", "a.png"), "/var/t/a.png");
  EXPECT_EQ(appendPathComponent("/", "a.png"), "/a.png");

  const struct {
    const char* path;
    const char* base;
    const char* absolute;
  } cases[] = {
      {"/abs/a.png", "/base", "/abs/a.png"},
      {"shot.png", "/base", "/base/shot.png"},
      {"shot.png", "/", "/shot.png"},
      {"../up/./a.png", "/base/d", "/base/d/../up/./a.png"},
      {"dir/", "/base", "/base/dir/"},
      {"~nobody-here/a.png", "/base", "/base/~nobody-here/a.png"},
      {"", "/base", "/base"},
  };
  for (const auto& c : cases) EXPECT_EQ(absoluteAgainst(c.path, c.base), c.absolute) << c.path;
}

// Runs in a fresh working directory with its own $HOME and $TMPDIR.
class OutputPathTest : public testing::Test {
 protected:
  // The order of these members matters. They are initialized from top to bottom, so the directory
  // exists before it is entered and work_ is read after the change. They are destroyed in reverse,
  // so inScratch_ goes before the directory it refers to.
  TemporaryDirectory scratch_;  // before $TMPDIR changes below
  ScopedWorkingDirectory inScratch_{scratch_.path()};
  std::string work_ = std::filesystem::current_path().native();  // as the system names it, links resolved
  ScopedVariable home_{"HOME", "/home/tester"};
  ScopedVariable tmpdir_{"TMPDIR", "/var/tmp/tester"};
};

TEST_F(OutputPathTest, OutValueFormsBecomeAbsolute) {
  // The user name in the last tilde case must not exist on the machine: such a tilde stays as it
  // is and the value counts as a relative path.
  const struct {
    const char* out;
    std::string expected;
  } cases[] = {
      {"/abs/shot.png", "/abs/shot.png"},
      {"shot.png", work_ + "/shot.png"},
      {"sub/../shot.png", work_ + "/sub/../shot.png"},
      {"~/shots/a.png", "/home/tester/shots/a.png"},
      {"~", "/home/tester"},
      {"~no-such-user-of-shotlux/a.png", work_ + "/~no-such-user-of-shotlux/a.png"},
      {"", work_},
  };
  for (const auto& c : cases) EXPECT_EQ(requestedOutputPath(c.out), c.expected) << c.out;
}

TEST_F(OutputPathTest, DefaultDirectoryIsTheTemporaryDirectoryMadeAbsolute) {
  EXPECT_EQ(defaultCaptureDirectory(), "/var/tmp/tester");
  tmpdir_.set("/var/tmp/slash/");
  // An absolute value comes back unchanged, trailing slash included; appendPathComponent drops the
  // slash when a name is joined on.
  EXPECT_EQ(defaultCaptureDirectory(), "/var/tmp/slash/");
  // An absent value and an empty one are both expected to give /tmp, not the working directory.
  tmpdir_.set(nullptr);
  EXPECT_EQ(defaultCaptureDirectory(), "/tmp");
  tmpdir_.set("");
  EXPECT_EQ(defaultCaptureDirectory(), "/tmp");
  tmpdir_.set("relative");
  EXPECT_EQ(defaultCaptureDirectory(), work_ + "/relative");
}

TEST_F(OutputPathTest, RelativePathNeedsAWorkingDirectory) {
  // Removes the directory the process is in, which works only while it is empty. From then on the
  // system cannot name the working directory, so relative paths fail, while absolute and tilde
  // paths, which never need it, still succeed.
  ASSERT_EQ(rmdir(scratch_.path().c_str()), 0);
  EXPECT_EQ(requestedOutputPath("shot.png"), std::nullopt);
  EXPECT_EQ(requestedOutputPath("/abs/shot.png"), "/abs/shot.png");
  EXPECT_EQ(requestedOutputPath("~/a.png"), "/home/tester/a.png");
  tmpdir_.set("relative");
  EXPECT_EQ(defaultCaptureDirectory(), std::nullopt);
}

}  // namespace
}  // namespace shotlux
