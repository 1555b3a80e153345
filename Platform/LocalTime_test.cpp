/*
 * Checks that localTime() follows $TZ on each call and reports an instant it cannot represent. One
 * fixed instant is broken down under several zones in a row within one process, so a zone
 * remembered from an earlier call would show.
 */
#include "Platform/LocalTime.h"

#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Fields {
  int year, month, day, hour, minute, second;
  bool operator==(const Fields&) const = default;
};

// tm counts years from 1900 and months from 0, so 123 and 10 become 2023 and 11.
Fields fieldsOf(const std::tm& t) { return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}; }

TEST(LocalTime, FollowsTzEvenWhenItChangesBetweenCalls) {
  constexpr std::time_t instant = 1700000000;  // 2023-11-14 22:13:20 UTC
  const struct {
    const char* tz;
    Fields expected;
  } cases[] = {
      {"UTC0", {2023, 11, 14, 22, 13, 20}},
      {"XYZ-2", {2023, 11, 15, 0, 13, 20}},  // two hours east: past midnight
      {"XYZ+10", {2023, 11, 14, 12, 13, 20}},
      {"UTC0", {2023, 11, 14, 22, 13, 20}},
  };
  const ScopedVariable tz("TZ", nullptr);
  for (const auto& c : cases) {
    tz.set(c.tz);
    const auto local = platform::localTime(instant);
    ASSERT_TRUE(local) << c.tz;
    EXPECT_EQ(fieldsOf(*local), c.expected) << c.tz;
  }
}

TEST(LocalTime, RefusesAnInstantBeyondTheCalendar) {
  const ScopedVariable tz("TZ", "UTC0");
  // The largest 64-bit time_t lies some 292 billion years ahead, more than the int tm_year can
  // hold.
  EXPECT_EQ(platform::localTime(std::numeric_limits<std::time_t>::max()), std::nullopt);
}

}  // namespace
