/*
 * Runs tables of accepted and refused input through the integer parser and the option reader.
 * Accepted arguments are compared as whole CaptureOptions values, so an option that also changes
 * an unrelated member fails its row. Refused arguments end the process, so those rows run as death
 * tests that check the exit status and the standard error text.
 */
#include "ShotluxCLI/CaptureOptions.h"

#include "ShotluxCLI/TestDiagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace shotlux {
namespace {

// Its magnitude is one greater than that of int64Max, so a parser that built a positive value and
// negated it at the end could not reach it.
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

using Args = std::vector<std::string>;

TEST(DecimalInteger, AcceptsOneOptionalSignAndAsciiDigitsInTheSigned64BitRange) {
  // Leading zeros keep the running value at 0, so the length of the text alone never overflows:
  // the long row of zeros before 42 still gives 42, and the minimum may carry an extra zero after
  // its sign.
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"007", 7},
      {"+0012", 12},
      {"-1", -1},
      {"1234", 1234},
      {"9223372036854775807", int64Max},
      {"+9223372036854775807", int64Max},
      {"-9223372036854775808", int64Min},
      {"-09223372036854775808", int64Min},
      {"0000000000000000000000000000042", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimalInteger(c.text), c.value) << c.text;
}

TEST(DecimalInteger, RefusesEverythingElse) {
  // The range rows start one past each limit. 18446744073709551616 is 2 to the power of 64, which
  // would wrap around to 0 if the overflow went unchecked. The digits of other scripts are
  // sequences of bytes that all lie outside '0' to '9'.
  for (const char* text : {"",
                           "+",
                           "-",
                           "abc",
                           "12a",
                           " 12",
                           "12 ",
                           "1 2",
                           "\t1",
                           "12\n",
                           "1_000",
                           "1.0",
                           "1.",
                           "0x1F",
                           "0b1",
                           "1e3",
                           "+-1",
                           "--1",
                           "++1",
                           "-+1",
                           "--json",
                           "9223372036854775808",
                           "-9223372036854775809",
                           "18446744073709551616",
                           "99999999999999999999999",
                           "\xD9\xA1\xD9\xA2" /* Arabic-Indic digits */,
                           "\xEF\xBC\x91\xEF\xBC\x92" /* fullwidth digits */}) {
    EXPECT_EQ(parseDecimalInteger(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(CaptureOptionsReading, FillsTheDefaultsInArgumentOrder) {
  const CaptureOptions defaults;
  // In {"--app", "--screen"} the second word is taken as the value and stepped over, so app
  // becomes "--screen" and the screen flag stays false. In the expected values {} means the option
  // was absent, while "" means it was given an empty value.
  const struct {
    const char* name;
    Args args;
    CaptureOptions expected;
  } cases[] = {
      // expected: {app, windowID, screen, out, json}
      {"no options", {}, defaults},
      {"every option together",
       {"--app", "Safari", "--window-id", "-5", "--screen", "--out", "a.png", "--json"},
       {"Safari", -5, true, "a.png", true}},
      {"a value is never an option word", {"--app", "--screen"}, {"--screen", {}, false, {}, false}},
      {"out may be an option word too", {"--out", "--json"}, {{}, {}, false, "--json", false}},
      {"an empty app is present", {"--app", ""}, {"", {}, false, {}, false}},
      {"an empty out is present", {"--out", ""}, {{}, {}, false, "", false}},
      {"the last out wins", {"--out", "a.png", "--out", "b.png"}, {{}, {}, false, "b.png", false}},
      {"the last app wins", {"--app", "A", "--app", "B"}, {"B", {}, false, {}, false}},
      {"the last window id wins", {"--window-id", "1", "--window-id", "+0012"}, {{}, 12, false, {}, false}},
      {"flags twice stay set", {"--screen", "--json", "--screen", "--json"}, {{}, {}, true, {}, true}},
      {"minimum window id", {"--window-id", "-9223372036854775808"}, {{}, int64Min, false, {}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(readCaptureOptions(c.args), c.expected) << c.name;
}

TEST(CaptureOptionsReadingDeathTest, FirstFaultInArgumentOrderIsAUsageError) {
  // Rows with two faults expect the earlier one: {"--bogus", "--app"} reports the unknown word
  // although --app also lacks its value. Options match as whole words and by case, so
  // "--out=a.png" and "--JSON" are unknown.
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"--app"}, "--app needs a value"},
      {{"--out"}, "--out needs a path"},
      {{"--window-id"}, "--window-id needs a number"},
      {{"--window-id", ""}, "--window-id needs a number"},
      {{"--window-id", "--json"}, "--window-id needs a number"},
      {{"--window-id", "abc", "--bogus"}, "--window-id needs a number"},
      {{"--window-id", "9223372036854775808"}, "--window-id needs a number"},
      {{"--screen", "--window-id", "12 "}, "--window-id needs a number"},
      {{"--help"}, "unknown option \"--help\""},
      {{"-h"}, "unknown option \"-h\""},
      {{"shot.png"}, "unknown option \"shot.png\""},
      {{""}, "unknown option \"\""},
      {{"--out=a.png"}, "unknown option \"--out=a.png\""},
      {{"--JSON"}, "unknown option \"--JSON\""},
      {{"--bogus", "--app"}, "unknown option \"--bogus\""},
      {{"--app", "x", "--APP", "--out"}, "unknown option \"--APP\""},
      {{"--json", "--screen", "--app"}, "--app needs a value"},
      {{"--app", "x", "--out", "y", "caf\xC3\xA9 \"q\""}, "unknown option \"caf\xC3\xA9 \"q\"\""},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so the loop goes on after each exit. Eq compares the
    // child's entire standard error, so any additional output fails the row.
    EXPECT_EXIT(readCaptureOptions(c.args), testing::ExitedWithCode(2), testing::Eq(usageErrorText(c.message)))
        << c.message;
  }
}

}  // namespace
}  // namespace shotlux
