/*
 * Checks tilde expansion against two sources: a $HOME that the fixture sets, and the password
 * database, whose entries are read at run time so that no account's directory is assumed. Paths
 * that cannot be expanded must come back as they were.
 */
#include "Platform/HomeDirectory.h"

#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using platform::expandTilde;

namespace {

// Each test runs with its own $HOME; the old value comes back afterwards.
class HomeVariable : public testing::Test {
 protected:
  void setHome(const char* value) const { home_.set(value); }

 private:
  ScopedVariable home_{"HOME", nullptr};
};

// Copies the directory at once, since getpwuid may reuse its storage on the next call. The uid
// must have an entry, as the result is dereferenced.
std::string passwordHomeOf(uid_t uid) { return getpwuid(uid)->pw_dir; }

TEST_F(HomeVariable, ExpandsTheCurrentUsersHomeFromTheEnvironment) {
  setHome("/home/tester");
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"~", "/home/tester"},
      {"~/a.png", "/home/tester/a.png"},
      {"~/", "/home/tester/"},
      {"~/../b/./c.png", "/home/tester/../b/./c.png"},  // nothing is resolved lexically
      {"", ""},
      {"a.png", "a.png"},
      {"/~/a.png", "/~/a.png"},
      {"x~/a.png", "x~/a.png"},
      {"./~", "./~"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTilde(c.path), c.expanded) << c.path;
}

TEST_F(HomeVariable, RootHomeGivesNoDoubleSlash) {
  setHome("/");
  EXPECT_EQ(expandTilde("~/a.png"), "/a.png");
  // Nothing follows the bare "~", so the slash of the home itself stays.
  EXPECT_EQ(expandTilde("~"), "/");
}

TEST_F(HomeVariable, FallsBackToThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
  const std::string expected = passwordHomeOf(getuid()) + "/a.png";
  // The cast gives both list elements the type const char*, without which the list's type could
  // not be deduced.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    setHome(home);
    EXPECT_EQ(expandTilde("~/a.png"), expected) << (home ? "empty" : "unset");
  }
}

TEST_F(HomeVariable, NamedUserComesFromThePasswordDatabase) {
  // This value must play no part: a named user is looked up even when $HOME is set.
  setHome("/home/tester");
  const std::string rootHome = passwordHomeOf(0);
  const std::string rootName = getpwuid(0)->pw_name;
  EXPECT_EQ(expandTilde("~" + rootName), rootHome);
  EXPECT_EQ(expandTilde("~" + rootName + "/shot.png"), rootHome + "/shot.png");
}

TEST(HomeDirectory, UnknownUserLeavesThePathUnchanged) {
  for (const char* path : {"~no-such-user-of-shotlux", "~no-such-user-of-shotlux/a.png"}) {
    EXPECT_EQ(expandTilde(path), path);
  }
  // The explicit length 5 carries the NUL into the view; built from the literal alone it would
  // stop after "ro".
  EXPECT_EQ(platform::homeDirectoryOf(std::string_view("ro\0ot", 5)), std::nullopt);
  EXPECT_EQ(platform::homeDirectoryOf(""), std::nullopt);
}

}  // namespace
