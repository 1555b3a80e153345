/*
 * Checks the Exec= quoting, the test for an authorising entry, and the search for and writing of
 * entries. The text functions run over tables of cases. The tests that write files use the
 * EntryDirectories fixture, which points both XDG variables into a temporary tree, so the result
 * does not depend on what the machine has installed.
 */
#include "Companion/Wayland/Kde/DesktopEntry.h"

#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace companion::kde {
namespace {

TEST(DesktopEntry, TheEntryNamesTheExecutableAndTheInterface) {
  const std::string text = desktopEntryText("/opt/x/Shotlux");
  // The leading newline is needed: without it the search would also match inside the TryExec=
  // line.
  EXPECT_NE(text.find("\nExec=/opt/x/Shotlux\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
}

TEST(DesktopEntry, ExecIsQuotedAndEscapedAsTheSpecificationSays) {
  const struct {
    std::string executable;
    std::string exec;     // the line's value, as in the file
    std::string tryExec;  // a plain string value
  } cases[] = {
      {"/opt/x/Shotlux", "/opt/x/Shotlux", "/opt/x/Shotlux"},
      {"/home/u/My Builds/Shotlux", "\"/home/u/My Builds/Shotlux\"", "/home/u/My Builds/Shotlux"},
      {"/b/it's (2) #1;&|<>~*?/Shotlux", "\"/b/it's (2) #1;&|<>~*?/Shotlux\"", "/b/it's (2) #1;&|<>~*?/Shotlux"},
      // Inside the quotes a backslash escapes " and itself ($ and ` stay as
      // they are, as KWin reads them); every backslash is then written twice,
      // as in any string value.
      {"/b/a\"b`c$d\\e/Shotlux", "\"/b/a\\\\\"b`c$d\\\\\\\\e/Shotlux\"", "/b/a\"b`c$d\\\\e/Shotlux"},
      {"/b/tab\there\n/Shotlux", "\"/b/tab\\there\\n/Shotlux\"", "/b/tab\\there\\n/Shotlux"},
      {"/b/100%/Shotlux", "/b/100%%/Shotlux", "/b/100%/Shotlux"},
  };
  // Each path goes the whole way round: written as a value, found in the full entry, read back,
  // and accepted. The case with a newline passes the last step only because the newline is
  // escaped, as entryAuthorises reads line by line.
  for (const auto& c : cases) {
    EXPECT_EQ(execValue(c.executable), c.exec) << c.executable;
    const std::string text = desktopEntryText(c.executable);
    EXPECT_NE(text.find("\nExec=" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + c.tryExec + "\n"), std::string::npos) << text;
    EXPECT_EQ(execProgram(c.exec), c.executable) << "read back";
    // The paths need not exist: when realpath fails, the program is compared as it was written.
    EXPECT_TRUE(entryAuthorises(text, c.executable)) << c.executable;
  }
  EXPECT_EQ(execProgram("\"/a b/c\" --flag"), "/a b/c");
  EXPECT_EQ(execProgram("\"/a\\\\$b\\\\`c\""), "/a$b`c")
      << "the escaped form the Desktop Entry Specification gives is read too";
  EXPECT_EQ(execProgram("\"/a\\sb\" x"), "/a b") << "\\s is a space in any string value";
}

TEST(DesktopEntry, OnlyAnEntryWithTheSameExecutableAndTheInterfaceAuthorises) {
  const std::string exe = "/usr/bin/true";  // exists, so that its canonical path is itself
  struct Case {
    const char* text;
    bool authorises;
  };
  // The second case has the interface further along in a list, and the last one has only a prefix
  // of its name, which must not match. Only the first case has the group header, which
  // entryAuthorises does not ask for.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", true},
      {"Exec=/usr/bin/true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.kwin.Screenshot,org.kde.KWin.ScreenShot2\n", true},
      {"Exec=/usr/bin/true\n", false},
      {"Exec=/usr/bin/false\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", false},
      // KWin looks at the program an entry runs, not at its arguments.
      {"Exec=/usr/bin/true --flag\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", true},
      {"Exec=\"/usr/bin/true\" %u\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", true},
      {"Exec=/usr/bin/true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(entryAuthorises(c.text, exe), c.authorises) << c.text;
}

class EntryDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; what an earlier process
    // with the same id left behind is removed first.
    root_ = fs::temp_directory_path() / ("shotlux-entry-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Only the system side is created. "home" stays absent, so that a test can tell from the
    // missing directory that nothing was written.
    fs::create_directories(root_ / "system/applications");
    dataHome_ = std::make_unique<ScopedVariable>("XDG_DATA_HOME", (root_ / "home").c_str());
    // Without this the default system directories would be searched, and an entry installed there
    // could satisfy the test.
    dataDirs_ = std::make_unique<ScopedVariable>("XDG_DATA_DIRS", (root_ / "system").c_str());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::unique_ptr<ScopedVariable> dataHome_, dataDirs_;
};

TEST_F(EntryDirectories, WithoutAnyEntryTheCompanionWritesItsOwnOnceAndPerExecutable) {
  const auto first = ensureDesktopEntry("/usr/bin/true");
  EXPECT_TRUE(first.authorised);
  EXPECT_TRUE(first.written);
  EXPECT_TRUE(first.userEntryPath.starts_with((root_ / "home/applications/io.shotlux.Shotlux-").string()));
  std::ifstream file(first.userEntryPath);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, desktopEntryText("/usr/bin/true"));

  // No installed entry exists here, so this call succeeds by finding the first call's file with
  // exactly the wanted text.
  const auto again = ensureDesktopEntry("/usr/bin/true");
  EXPECT_TRUE(again.authorised);
  EXPECT_FALSE(again.written) << "already there";
  const auto other = ensureDesktopEntry("/usr/bin/false");
  EXPECT_TRUE(other.written);
  EXPECT_NE(other.userEntryPath, first.userEntryPath) << "another build tree keeps its own";
}

TEST_F(EntryDirectories, AnInstalledEntryIsEnoughAndNothingIsWritten) {
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is looked for.
  std::ofstream(root_ / "system/applications/io.shotlux.Shotlux.desktop") << desktopEntryText("/usr/bin/true");
  const auto state = ensureDesktopEntry("/usr/bin/true");
  EXPECT_TRUE(state.authorised);
  EXPECT_FALSE(state.written);
  // Has to be checked before the call below, which creates this directory for the other
  // executable.
  EXPECT_FALSE(fs::exists(root_ / "home/applications"));
  // One for another executable (an install elsewhere) does not count.
  EXPECT_TRUE(ensureDesktopEntry("/usr/bin/false").written);
}

TEST_F(EntryDirectories, AnUnwritableDataHomeIsReported) {
  // No directory can be made under /proc, not even by root, so the failure does not depend on who
  // runs the test.
  ScopedVariable dataHome("XDG_DATA_HOME", "/proc/shotlux-none");
  const auto state = ensureDesktopEntry("/usr/bin/true");
  EXPECT_FALSE(state.authorised);
  EXPECT_EQ(state.writing, platform::failure("cannot create /proc/shotlux-none/applications"));
}

}  // namespace
}  // namespace companion::kde
