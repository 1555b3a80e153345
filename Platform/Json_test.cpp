/*
 * Checks both directions of the JSON module: the exact text writeJson() produces, and which texts
 * the two parse functions accept or refuse and for what reason. The limit tests build texts that
 * lie exactly at a limit and one step beyond it, so they depend on how the scan ahead of the
 * parser counts. jsonInteger() is tried at both ends of the signed 64-bit range.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

using nlohmann::json;
using platform::jsonInteger;
using platform::parseJsonObject;
using platform::writeJson;

namespace {

// The placeholder is not valid JSON, so a refused value shows as a mismatch and cannot pass for
// written text.
std::string written(const json& value) { return writeJson(value).value_or("<refused>"); }

TEST(JsonWriter, SortsKeysAtEveryDepthAndWritesCompactly) {
  const auto document = parseJsonObject(R"({"z":1,"a":{"y":[{"d":1,"c":2}],"b":true},"m":null})");
  ASSERT_TRUE(document);
  EXPECT_EQ(written(*document), R"({"a":{"b":true,"y":[{"c":2,"d":1}]},"m":null,"z":1})");
}

TEST(JsonWriter, EscapesLikeThePlatformWriter) {
  EXPECT_EQ(written(json("/tmp/a b.png")), R"("\/tmp\/a b.png")");
  EXPECT_EQ(written(json("q\"b\\n\n\t\x01\x1f")), R"("q\"b\\n\n\t\u0001\u001f")");
  EXPECT_EQ(written(json("caf\xC3\xA9 \xE2\x80\xA6")), "\"caf\xC3\xA9 \xE2\x80\xA6\"");  // raw UTF-8
}

// A double at exactly -2^63 is still in range and prints as an integer, while 1e19 lies above 2^63
// and keeps its floating form. The largest unsigned value is stored as an unsigned integer and
// never passes through a double.
TEST(JsonWriter, WritesWholeNumbersAsIntegers) {
  const struct {
    json value;
    const char* expected;
  } cases[] = {
      {json(800.0), "800"},
      {json(-3.0), "-3"},
      {json(12.5), "12.5"},
      {json(0.1), "0.1"},
      {json(1e19), "1e+19"},
      {json(-9223372036854775807LL - 1), "-9223372036854775808"},
      {json(18446744073709551615ULL), "18446744073709551615"},
      {json(-9223372036854775808.0), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.expected) << c.value.dump();
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  // The bad number sits inside a container in both cases: one refused member must make the whole
  // document fail.
  EXPECT_FALSE(writeJson(json{{"w", std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(writeJson(json::array({std::numeric_limits<double>::quiet_NaN()})));
}

TEST(JsonReader, AcceptsOnlyOneCompleteObject) {
  EXPECT_TRUE(parseJsonObject("{}"));
  EXPECT_TRUE(parseJsonObject(" {\"ok\":true}\n"));
  // In order: no text, four other top-level values, a truncated text, a second object after the
  // first, a trailing comma, and a UTF-8 lead byte without its continuation.
  for (const char* text :
       {"", "[]", "\"ok\"", "12", "null", "{\"ok\":tru", "{\"ok\":true}{}", "{\"a\":1,}", "{\"s\":\"\xC3\"}"}) {
    EXPECT_FALSE(parseJsonObject(text)) << text;
  }
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimit) {
  // The object is the first level and the brackets add the others, so nested(3) is {"a":[[0]]}.
  const auto nested = [](int levels) {
    std::string text = "{\"a\":";
    for (int i = 1; i < levels; ++i) text += "[";
    text += "0";
    for (int i = 1; i < levels; ++i) text += "]";
    return text + "}";
  };
  EXPECT_TRUE(parseJsonObject(nested(platform::maxJsonDepth)));
  EXPECT_FALSE(parseJsonObject(nested(platform::maxJsonDepth + 1)));
  EXPECT_FALSE(parseJsonObject(nested(200000)));  // must neither crash nor build it
  // The escaped quote in the middle must not end the string; if it did, the 1000 braces after it
  // would count as nesting.
  EXPECT_TRUE(parseJsonObject("{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}"))
      << "brackets in strings do not nest";
}

TEST(JsonReader, RefusesMoreValuesThanTheLimit) {
  // Counted: one, and each of "{", ":", "[" and every comma.
  const auto list = [](std::size_t commas) {
    std::string text = "{\"a\":[";
    for (std::size_t i = 0; i < commas; ++i) text += "0,";
    return text + "0]}";
  };
  // 999996 commas and the four fixed counts make exactly 1000000, which still fits; one more comma
  // is refused.
  EXPECT_TRUE(parseJsonObject(list(platform::maxJsonValues - 4)));
  EXPECT_FALSE(parseJsonObject(list(platform::maxJsonValues - 3)));
  EXPECT_TRUE(parseJsonObject("{\"a\":\"" + std::string(2 * platform::maxJsonValues, ',') + "\"}"))
      << "commas in strings are no values";
}

TEST(JsonReader, SaysWhyAPeersAnswerIsRefused) {
  using platform::JsonTop;
  // Gives the reason for a refusal, or an empty string when the text is accepted.
  const auto why = [](const std::string& text, JsonTop top) {
    const auto document = platform::parseJsonWithin(text, top);
    return document ? "" : document.error().message;
  };
  EXPECT_EQ(why("[{\"a\":1}]", JsonTop::array), "");
  EXPECT_EQ(why("{}", JsonTop::array), "it is not a JSON array");
  EXPECT_EQ(why("[]", JsonTop::object), "it is not a JSON object");
  EXPECT_EQ(why("[1,", JsonTop::array), "it is not JSON");
  // These brackets are never closed, so the text is not JSON either; the depth is reported because
  // the limits are checked before parsing.
  EXPECT_EQ(why(std::string(50000, '['), JsonTop::array), "it nests deeper than 512 levels");
  std::string many = "[";
  for (std::size_t i = 0; i < platform::maxJsonValues; ++i) many += "0,";
  EXPECT_EQ(why(many + "0]", JsonTop::array), "it holds more than 1000000 values");
}

TEST(JsonInteger, AcceptsWholeNumbersInTheSigned64BitRangeOnly) {
  // The parser stores "800" as unsigned, "-5" as signed and "800.0" as a double, so these texts
  // reach each numeric branch of jsonInteger().
  const auto integerOf = [](const char* text) { return jsonInteger(json::parse(text)); };
  EXPECT_EQ(integerOf("800"), 800);
  EXPECT_EQ(integerOf("800.0"), 800);
  EXPECT_EQ(integerOf("-5"), -5);
  EXPECT_EQ(integerOf("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(integerOf("-9223372036854775808"), INT64_MIN);
  // 9223372036854775808 is one above the largest signed value.
  for (const char* text : {"800.5", "\"800\"", "true", "null", "9223372036854775808", "1e19", "[1]", "{}"}) {
    EXPECT_EQ(integerOf(text), std::nullopt) << text;
  }
}

}  // namespace
