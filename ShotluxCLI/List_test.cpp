/*
 * Checks the list command in two halves: how its arguments select a mode, and how each shape of
 * response is reported in both modes. The expected outcomes are composed with the same helpers the
 * command uses, so these tests pin down the choice of lines and messages, while the JSON text is
 * spelled out in full. No exchange with a companion takes place; responses are parsed from
 * literals.
 */
#include "ShotluxCLI/List.h"

#include "Platform/Json.h"
#include "ShotluxCLI/TestDiagnostics.h"
#include "ShotluxCLI/WindowTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace shotlux {
namespace {

using Args = std::vector<std::string>;

TEST(ListMode, JsonOnlyWithOneOrMoreJsonArguments) {
  EXPECT_FALSE(readListMode({}));
  EXPECT_TRUE(readListMode({"--json"}));
  EXPECT_TRUE(readListMode({"--json", "--json", "--json"}));
}

TEST(ListModeDeathTest, AnyOtherArgumentIsAUsageErrorNamingTheFirst) {
  // The last word in {"--json", "", "--bogus"} is wrong too, but the empty one comes first and is
  // the one named, as "unknown option" followed by empty quotes.
  const struct {
    Args args;
    const char* offending;
  } cases[] = {
      {{"--JSON"}, "--JSON"},
      {{"-j"}, "-j"},
      {{"--json=1"}, "--json=1"},
      {{"--json", "table"}, "table"},
      {{""}, ""},
      {{"--json", "", "--bogus"}, ""},
      {{"--help"}, "--help"},
      {{" --json"}, " --json"},
  };
  for (const auto& c : cases) {
    // usageError ends the process, so each case runs in a child process. The matcher compares
    // everything the child wrote to standard error, not just a part of it.
    EXPECT_EXIT(readListMode(c.args), testing::ExitedWithCode(2),
                testing::Eq(usageErrorText(std::string("unknown option \"") + c.offending + "\"")))
        << c.offending;
  }
}

const std::string finder = R"({"id":42,"app":"Finder","title":"Downloads","width":800,"height":600})";
// Must stay below `finder`: objects at namespace scope are initialized in the order they are
// defined within a source file. The dereference relies on that text parsing as an object.
const std::string finderLine = windowLine(*platform::parseJsonObject(finder));

// Puts the header in front, so table({}) stands for a listing with the header line alone.
Outcome table(std::vector<std::string> windowLines) {
  windowLines.insert(windowLines.begin(), headerLine());
  return printing(std::move(windowLines));
}
Outcome jsonLine(std::string line) { return printing({std::move(line)}); }
Outcome failure(std::string message) { return failing(exitCompanionFailed, std::move(message)); }

TEST(ListOutcome, ReportsEachResponseShapeInBothModes) {
  const Outcome emptyJson = jsonLine(R"({"ok":true,"windows":[]})");
  // The JSON texts expected here have their keys in alphabetical order at every depth, whatever
  // order the response had, while the windows keep their order: ids 2 and 1 stay 2 and 1. A list
  // with even one element that is no object is expected to come out empty, the good window
  // included.
  const struct {
    std::string response;  // empty: no response
    Outcome tableMode;
    Outcome jsonMode;
  } cases[] = {
      {"", noResponse(), noResponse()},
      {R"({"ok":true,"windows":[]})", table({}), emptyJson},
      {R"({"ok":true})", table({}), emptyJson},
      {R"({"ok":true,"windows":null})", table({}), emptyJson},
      {R"({"ok":true,"windows":"Finder"})", table({}), emptyJson},
      {R"({"ok":true,"windows":{"id":1}})", table({}), emptyJson},
      {R"({"ok":true,"windows":[)" + finder + R"(,3]})", table({}), emptyJson},
      {R"({"ok":true,"windows":[)" + finder + R"(,[]]})", table({}), emptyJson},
      {R"({"ok":true,"error":"ignored","extra":1,"windows":[)" + finder + "]}", table({finderLine}),
       jsonLine(R"({"ok":true,"windows":[{"app":"Finder","height":600,"id":42,"title":"Downloads","width":800}]})")},
      {R"({"ok":true,"windows":[{"z":{"b":[{"y":1,"x":2}],"a":"\/"},"id":2},{}]})",
       table({windowLine({{"id", 2}}), windowLine(JsonObject::object())}),
       jsonLine(R"({"ok":true,"windows":[{"id":2,"z":{"a":"\/","b":[{"x":2,"y":1}]}},{}]})")},
      {R"({"ok":true,"windows":[{"id":2},{"id":1}]})", table({windowLine({{"id", 2}}), windowLine({{"id", 1}})}),
       jsonLine(R"({"ok":true,"windows":[{"id":2},{"id":1}]})")},
      {R"({"ok":false,"error":"no permission"})", failure("no permission"), failure("no permission")},
      {R"({"ok":false,"error":""})", failure(""), failure("")},
      {R"({"ok":"true","error":"text ok"})", failure("text ok"), failure("text ok")},
      {R"({"ok":false,"error":7})", failure("could not list windows"), failure("could not list windows")},
      {R"({"ok":false,"windows":[]})", failure("could not list windows"), failure("could not list windows")},
      {R"({"windows":[]})", failure("could not list windows"), failure("could not list windows")},
      {R"({})", failure("could not list windows"), failure("could not list windows")},
  };
  for (const auto& c : cases) {
    const auto response = c.response.empty() ? std::nullopt : platform::parseJsonObject(c.response);
    // Catches a mistyped case: text that does not parse would otherwise pass for a missing
    // response and be compared with the wrong expectation.
    ASSERT_EQ(response.has_value(), !c.response.empty()) << c.response;
    EXPECT_EQ(listOutcome(response, false), c.tableMode) << c.response;
    EXPECT_EQ(listOutcome(response, true), c.jsonMode) << c.response << " --json";
  }
}

TEST(ListOutcome, WindowsWithNumbersTheWriterCannotRepresentAsIntegers) {
  const auto response = platform::parseJsonObject(R"({"ok":true,"windows":[{"width":800.0,"height":12.5}]})");
  EXPECT_EQ(listOutcome(response, true), jsonLine(R"({"ok":true,"windows":[{"height":12.5,"width":800}]})"));
  // The width 800.0 has an integer value and shows as 800, while 12.5 has none and shows as 0. The
  // JSON line above keeps 12.5 and writes 800.0 as 800.
  EXPECT_EQ(listOutcome(response, false), table({"0" + std::string(83, ' ') + "800x0"}));
}

}  // namespace
}  // namespace shotlux
