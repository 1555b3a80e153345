/*
 * Checks the form and freshness of generated UUIDs, and that the text check refuses near misses.
 */
#include "Platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Uuid, IsVersion4InUpperCaseText) {
  // Repeated because the digits are random: an unset version would still show a 4 once in 16
  // times.
  for (int i = 0; i < 200; ++i) {
    const auto uuid = platform::randomUuid();
    ASSERT_TRUE(uuid);
    ASSERT_TRUE(platform::isUuidText(*uuid)) << *uuid;
    EXPECT_EQ((*uuid)[14], '4') << *uuid;
    // The top two bits are 10, which leaves 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find((*uuid)[19]), std::string::npos) << *uuid;
  }
}

TEST(Uuid, IsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(*platform::randomUuid());
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextCheckAcceptsOnlyTheExactForm) {
  EXPECT_TRUE(platform::isUuidText("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"));
  // Some of these keep the length of 36, such as the one with its first hyphen moved to the end,
  // so length alone cannot refuse them.
  for (const char* bad : {"", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F",
                          "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F90", "0A1B2C3D4E5F-4071-8293-A4B5C6D7E8F9-",
                          "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8FG", "../../../../../../../../../etc/passwd",
                          "0A1B2C3D-4E5F-4071-8293/A4B5C6D7E8F9", " 0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F"}) {
    EXPECT_FALSE(platform::isUuidText(bad)) << bad;
  }
}

}  // namespace
