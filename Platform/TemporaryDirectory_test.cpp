/*
 * Compares temporaryDirectory() with a table of TMPDIR values, set and unset.
 */
#include "Platform/TemporaryDirectory.h"

#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

namespace {

// The relative path with its trailing slash comes back as it is: nothing is normalised, made
// absolute or looked up on disk.
TEST(TemporaryDirectory, TakesTmpdirWhenSetAndNotEmpty) {
  const struct {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {"/var/tmp/user 1", "/var/tmp/user 1"},
      {"relative/dir/", "relative/dir/"},
      {"", "/tmp"},
      {nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    const ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::temporaryDirectory(), c.expected) << (c.tmpdir ? c.tmpdir : "unset");
  }
}

}  // namespace
