/*
 * Drives TRY_ASSIGN and TRY through two small callers of one fallible function, for which an empty
 * string is the failing input.
 */
#include "Platform/Result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Result;

Result<int> parsed(const std::string& text) {
  if (text.empty()) return platform::failure("nothing to read");
  return static_cast<int>(text.size());
}

Result<int> doubled(const std::string& text) {
  // For "abc" the value is 3 and the result 6; for "" the return below is not reached.
  TRY_ASSIGN(const int value, parsed(text));
  return value * 2;
}

Result<> checked(const std::string& text) {
  TRY(parsed(text));
  return {};
}

TEST(Result, TryPassesTheFirstFailureOnAndTheValueThrough) {
  EXPECT_EQ(doubled("abc"), 6);
  EXPECT_EQ(doubled("").error().message, "nothing to read");
  EXPECT_TRUE(checked("a"));
  EXPECT_EQ(checked("").error(), platform::Failure{"nothing to read"});
}

}  // namespace
