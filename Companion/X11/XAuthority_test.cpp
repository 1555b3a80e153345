/*
 * Checks credentialsFor on Xauthority content built in memory. field and entry assemble the binary
 * records, and the tests join them in a chosen order, which matters because the first fitting
 * entry wins. One test looks up a table of display names in intact content, the other cuts the
 * last record short.
 */
#include "Companion/X11/XAuthority.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace companion {
namespace {

// A 16-bit length, high byte first, then the bytes: "here" becomes 00 04 and its four letters. The
// braces make a two-character string; parentheses would mean a count and a fill character.
std::string field(const std::string& bytes) {
  return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
}

std::string entry(std::uint16_t family, const std::string& address, const std::string& number, const std::string& data,
                  const std::string& name = "MIT-MAGIC-COOKIE-1") {
  return std::string{static_cast<char>(family >> 8), static_cast<char>(family & 0xff)} + field(address) +
         field(number) + field(name) + field(data);
}

TEST(XAuthority, FindsTheEntryOfTheDisplayOnThisHost) {
  // Both entries for display 5 on "here" carry "five", so only the name check below tells them
  // apart. The entry without a number comes last, or it would also answer for :4 and :5.
  const std::string file = entry(256, "otherhost", "5", "not-ours") + entry(256, "here", "4", "four") +
                           entry(256, "here", "5", "five", "XDM-AUTHORIZATION-1") + entry(256, "here", "5", "five") +
                           entry(65535, "", "7", "wild") + entry(256, "here", "", "any number");
  struct Case {
    const char* display;
    const char* expected;  // nullptr: none
  };
  const Case cases[] = {
      {":5", "five"},     {":5.1", "five"},      {"unix:5", "five"}, {"here:5", "five"},
      {":4", "four"},     {":7", "wild"},        {"far:7", "wild"},  {":9", "any number"},
      {"far:5", nullptr}, {"nonsense", nullptr}, {":x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const auto found = credentialsFor(file, c.display, "here");
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->data, c.expected);
      EXPECT_EQ(found->name, "MIT-MAGIC-COOKIE-1");
    }
  }
}

TEST(XAuthority, ATruncatedFileYieldsOnlyTheEntriesBeforeTheDamage) {
  const std::string whole = entry(256, "here", "1", "one") + entry(256, "here", "2", "two");
  // The last data field still announces 3 bytes but has only the "t" of "two" left.
  const std::string cut = whole.substr(0, whole.size() - 2);
  EXPECT_EQ(credentialsFor(cut, ":1", "here")->data, "one");
  EXPECT_FALSE(credentialsFor(cut, ":2", "here").has_value());
  EXPECT_FALSE(credentialsFor("", ":1", "here").has_value());
}

}  // namespace
}  // namespace companion
