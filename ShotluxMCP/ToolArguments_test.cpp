/*
 * Hands JSON values straight to the argument readers, with no server or companion involved, and
 * checks the exact error message or the fields read. The first test goes through the refusals of
 * capture arguments by way of errorOf, the second through what is accepted, and the last does both
 * for list_windows.
 */
#include "ShotluxMCP/ToolArguments.h"

#include <gtest/gtest.h>

namespace shotlux::mcp {
namespace {

// An accepted input gives an empty string, which matches none of the expected messages, so a flaw
// let through fails its case.
std::string errorOf(const Json& arguments) {
  const auto read = readCaptureArguments(arguments);
  const auto* error = std::get_if<ArgumentError>(&read);
  return error != nullptr ? error->message : "";
}

TEST(CaptureArguments, EachFlawNamesItsArgument) {
  // Among the edges here, 1e30 is a whole number but does not fit in 64 bits, true must not pass
  // for 1, and 15 lies just under the smallest max_edge. The NUL case gives its length, 4, because
  // a string built from the bare literal would end at "/a".
  const std::pair<Json, std::string_view> cases[] = {
      {Json::array(), "invalid params: \"arguments\" must be an object"},
      {"screen", "invalid params: \"arguments\" must be an object"},
      {{{"window", 3}}, "unknown argument \"window\""},
      {{{"screen", true}, {"out", "/x"}}, "unknown argument \"out\""},
      {{{"window_id", "12"}}, "invalid argument \"window_id\": must be an integer"},
      {{{"window_id", 1.5}}, "invalid argument \"window_id\": must be an integer"},
      {{{"window_id", 1e30}}, "invalid argument \"window_id\": must be an integer"},
      {{{"window_id", true}}, "invalid argument \"window_id\": must be an integer"},
      {{{"app", 5}}, "invalid argument \"app\": must be a string"},
      {{{"app", nullptr}}, "invalid argument \"app\": must be a string"},
      {{{"window_id", 4}, {"app", "xterm"}}, "invalid arguments: \"window_id\" and \"app\" cannot be used together"},
      {{{"screen", "yes"}}, "invalid argument \"screen\": must be a boolean"},
      {{{"screen", 1}}, "invalid argument \"screen\": must be a boolean"},
      {{{"max_edge", 15}}, "invalid argument \"max_edge\": must be an integer of at least 16"},
      {{{"max_edge", 0}}, "invalid argument \"max_edge\": must be an integer of at least 16"},
      {{{"max_edge", -1280}}, "invalid argument \"max_edge\": must be an integer of at least 16"},
      {{{"max_edge", 640.5}}, "invalid argument \"max_edge\": must be an integer of at least 16"},
      {{{"max_edge", "1280"}}, "invalid argument \"max_edge\": must be an integer of at least 16"},
      {{{"save_to", "shot.png"}}, "invalid argument \"save_to\": must be an absolute path"},
      {{{"save_to", "~/shot.png"}}, "invalid argument \"save_to\": must be an absolute path"},
      {{{"save_to", ""}}, "invalid argument \"save_to\": must be an absolute path"},
      {{{"save_to", std::string("/a\0b", 4)}}, "invalid argument \"save_to\": must not contain a NUL character"},
      {{{"save_to", 7}}, "invalid argument \"save_to\": must be a string"},
  };
  for (const auto& [arguments, message] : cases) EXPECT_EQ(errorOf(arguments), message) << arguments.dump();
}

TEST(CaptureArguments, ReadsWhatTheToolWouldSendAndTheServersOwn) {
  // std::get throws if the reader returned an error, so a refusal fails the test at this line.
  const auto none = std::get<CaptureArguments>(readCaptureArguments(nullptr));
  EXPECT_EQ(none.options, CaptureOptions{});
  EXPECT_FALSE(none.maxEdge);
  EXPECT_FALSE(none.saveTo);
  EXPECT_EQ(std::get<CaptureArguments>(readCaptureArguments(Json::object())).options, CaptureOptions{});

  // 4194311.0 is written as a fraction but has a whole value, so it counts as an integer. 16 is
  // the smallest max_edge allowed, and the space in the path has to survive.
  const auto all = std::get<CaptureArguments>(readCaptureArguments(
      {{"window_id", 4194311.0}, {"screen", true}, {"max_edge", 16}, {"save_to", "/home/u/a b.png"}}));
  EXPECT_EQ(all.options.windowID, 4194311);
  EXPECT_TRUE(all.options.screen);
  EXPECT_FALSE(all.options.out) << "the path is the server's to fix";
  EXPECT_EQ(all.maxEdge, 16u);
  EXPECT_EQ(all.saveTo, "/home/u/a b.png");

  // Bytes outside ASCII must come back unchanged.
  EXPECT_EQ(std::get<CaptureArguments>(readCaptureArguments({{"app", "Fire\xc3\xa9"}})).options.app, "Fire\xc3\xa9");
  // 1e12 is over 4294967295 and is held at that value; a plain cast to 32 bits would have wrapped
  // it to 3567587328.
  EXPECT_EQ(std::get<CaptureArguments>(readCaptureArguments({{"max_edge", 1e12}})).maxEdge, UINT32_MAX)
      << "larger than any screen: no limit";
}

TEST(ListArguments, TakesNoneButAcceptsAnEmptyObject) {
  // An empty optional means no error, so false stands for accepted.
  EXPECT_FALSE(checkListArguments(nullptr));
  EXPECT_FALSE(checkListArguments(Json::object()));
  EXPECT_EQ(checkListArguments({{"all", true}})->message, "unknown argument \"all\"");
  EXPECT_EQ(checkListArguments(Json::array())->message, "invalid params: \"arguments\" must be an object");
}

}  // namespace
}  // namespace shotlux::mcp
