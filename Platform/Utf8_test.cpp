/*
 * Runs a table of byte strings through toValidUtf8 and isValidUtf8 and checks that the two agree.
 */
#include "Platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  // The number of R shows where a sequence breaks. In E0 80 AF the 80 is already out of range
  // after E0, so each byte is replaced alone; F0 9F 98 is a good start cut short and gives one.
  const Case cases[] = {
      {"ascii", "capture", "capture"},
      {"valid multibyte", "\xE2\x80\x94 \xF0\x9F\x98\x80", "\xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated four-byte at end", "x\xF0\x9F\x98", "x" + R},
      {"truncated then ascii",
       "\xE2\x80"
       "A",
       R + "A"},
      {"embedded in valid text", "Caf\xE9!", "Caf" + R + "!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::toValidUtf8(c.input), c.expected) << c.name;
    EXPECT_TRUE(platform::isValidUtf8(platform::toValidUtf8(c.input))) << c.name;
    // Valid input is exactly what comes back unchanged.
    EXPECT_EQ(platform::isValidUtf8(c.input), c.input == c.expected) << c.name;
  }
}

}  // namespace
