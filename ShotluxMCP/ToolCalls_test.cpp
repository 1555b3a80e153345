/*
 * Runs tool calls through a whole server and checks both ends: the request that reaches the
 * scripted companion and the JSON-RPC result that comes back. A server test builds a ServerHarness
 * around a companion, calls initialize() before call(), then looks at the reply's "result", the
 * recorded requests and the files on disk. The last test needs no server and calls captureSummary
 * directly.
 */
#include "ShotluxMCP/ToolCalls.h"

#include "Platform/Files.h"
#include "ShotluxMCP/Base64.h"
#include "ShotluxMCP/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace shotlux::mcp {
namespace {

// std::in_place builds the JsonObject inside the optional itself, so no implicit conversion
// between JSON and optional takes part.
Bridge::Answer answering(JsonObject response) {
  return {.response = std::optional<JsonObject>(std::in_place, std::move(response))};
}

// The four windows each probe a rule: 7 loses its unknown member "extra", 8 goes out without
// geometry, the one whose id is a string is dropped whole, and 10 keeps its place with "" for the
// badly typed app and title, no width, and "focused" false because "yes" is not a boolean.
TEST(ListWindowsCall, GivesTheSchemasWindowsAsStructuredContentAndText) {
  ServerHarness harness([](const JsonObject&, int) {
    return answering(JsonObject::parse(R"({"ok":true,"windows":[
        {"id":7,"app":"xterm","title":"a/b","x":-5,"y":10,"width":300,"height":200,"pid":42,"focused":true,"extra":1},
        {"id":8,"app":"term","title":"no geometry","focused":false},
        {"id":"9","app":"bad id"},
        {"id":10,"app":3,"title":null,"width":"wide","focused":"yes"}]})"));
  });
  harness.initialize();
  const Json result = harness.call("list_windows", "{}")["result"];
  EXPECT_EQ(harness.requests(), std::vector<JsonObject>{JsonObject::parse(R"({"command":"list"})")});
  const Json expected = Json::parse(R"({"windows":[
      {"id":7,"app":"xterm","title":"a/b","x":-5,"y":10,"width":300,"height":200,"pid":42,"focused":true},
      {"id":8,"app":"term","title":"no geometry","focused":false},
      {"id":10,"app":"","title":"","focused":false}]})");
  EXPECT_EQ(result["structuredContent"], expected);
  EXPECT_EQ(result["isError"], false);
  ASSERT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  // Parsed before comparing, so the spacing and member order of the text do not matter.
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), expected) << "the same for text-only clients";

  ServerHarness older([](const JsonObject&, int) { return answering({{"ok", true}, {"windows", Json::array()}}); });
  older.initialize("2025-03-26");
  EXPECT_FALSE(older.call("list_windows", "{}")["result"].contains("structuredContent"));
}

TEST(ToolCalls, FailuresAreErrorResultsInTheToolsWords) {
  struct Case {
    Bridge::Answer answer;
    std::string_view tool;
    std::string_view message;
  };
  // An empty Answer, with neither response nor failure, means that nobody answered. A response
  // without "ok" counts as a failure just as "ok":false does, and each tool has its own fallback
  // words when "error" is absent. The escape character comes back as U+FFFD, so it cannot steer a
  // terminal. The last case reports success without writing a file, so reading the image is what
  // fails; its message is only a prefix, hence starts_with below.
  const Case cases[] = {
      {{}, "capture", "the Shotlux app did not respond. Is it installed and running?"},
      {{}, "list_windows", "the Shotlux app did not respond. Is it installed and running?"},
      {answering({{"ok", false}, {"error", "no window with id 5\x1b[2J"}}), "capture",
       "no window with id 5\xef\xbf\xbd[2J"},
      {answering({{"ok", false}}), "capture", "capture failed"},
      {answering(Json::object()), "list_windows", "could not list windows"},
      {{.failure = "cannot use the exchange directory /d: it is writable by others"},
       "list_windows",
       "cannot use the exchange directory /d: it is writable by others"},
      {answering({{"ok", true}, {"width", 3}, {"height", 2}}), "capture", "cannot read the captured image "},
  };
  for (const Case& c : cases) {
    ServerHarness harness([&](const JsonObject&, int) { return c.answer; });
    harness.initialize();
    const Json result = harness.call(c.tool, "{}")["result"];
    EXPECT_EQ(result["isError"], true) << c.message;
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_TRUE(result["content"][0]["text"].get<std::string>().starts_with(c.message)) << result["content"][0]["text"];
  }
}

// A companion that writes these bytes where the request says and reports
// the size (and the size before scaling when asked to scale).
struct WritingCompanion {
  // Only the signature is real PNG, the rest is filler: the width and height in the result text
  // must therefore come from the companion's response, not from the file.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, '\xab');
  Bridge::Answer operator()(const JsonObject& request, int) const {
    const std::string out = request["out"];
    EXPECT_TRUE(platform::writeFileAtomically(out, png));
    JsonObject response = {{"ok", true}, {"path", out}, {"width", 1280}, {"height", 720}};
    // The source size decides the wording of the summary: with it the text explains the scale,
    // without it the image counts as unscaled.
    if (request.contains("maxEdge")) response.update({{"sourceWidth", 3840}, {"sourceHeight", 2160}});
    return answering(response);
  }
};

TEST(CaptureCall, SendsTheToolsRequestAndReturnsTheImageLeavingNoFile) {
  // The harness keeps its own copy, so companion.png is still here to compare with the image sent
  // back.
  const WritingCompanion companion;
  ServerHarness harness(companion);
  harness.initialize();
  const Json result = harness.call("capture", R"({"window_id":77,"max_edge":1280})")["result"];
  ASSERT_EQ(harness.requests().size(), 1u);
  // A copy, because the name in "out" is not known beforehand: its start is checked, then it is
  // erased so that the remaining members can be compared exactly.
  JsonObject request = harness.requests()[0];
  const std::string out = request["out"];
  EXPECT_TRUE(out.starts_with(harness.captureDirectory() + "/shotlux-")) << out;
  request.erase("out");
  EXPECT_EQ(request, JsonObject::parse(
                         R"({"command":"capture","screen":false,"windowID":77,"maxEdge":1280,"readsAtOnce":true})"));
  // The companion did write this file, and the check runs as soon as the reply is in, so the
  // server has to delete it before replying.
  EXPECT_FALSE(std::filesystem::exists(out)) << "removed once read";

  EXPECT_EQ(result["isError"], false);
  ASSERT_EQ(result["content"].size(), 2u);
  EXPECT_EQ(result["content"][0],
            (Json{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64(companion.png)}}));
  // The scale is 1280 / 3840 = 0.333333, so x = 640 in the image is about x = 1920 in the captured
  // area.
  EXPECT_EQ(result["content"][1]["text"],
            "width 1280, height 720, scale 0.333333 (scaled down from 3840x2160; a point (x, y) in the image is "
            "(x / 0.333333, y / 0.333333) in the captured area)");
}

TEST(CaptureCall, KeepsTheFileAtSaveToAndSaysWhere) {
  TemporaryDirectory directory;
  ServerHarness harness(WritingCompanion{});
  harness.initialize();
  const std::string path = directory / "kept.png";
  const Json result = harness.call("capture", R"({"app":"xterm","screen":true,"save_to":")" + path + "\"}")["result"];
  // "out" is the save_to path itself: the companion writes straight to it, with no detour through
  // the capture directory.
  EXPECT_EQ(
      harness.requests()[0],
      (JsonObject{{"command", "capture"}, {"screen", true}, {"app", "xterm"}, {"out", path}, {"readsAtOnce", true}}))
      << "no maxEdge unless asked for";
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(result["content"][1]["text"],
            "width 1280, height 720, scale 1 (one image pixel is one screen pixel); saved to " + path);
}

TEST(CaptureCall, AnImageTooLargeForOneMessageIsAnErrorThatSaysWhatToDo) {
  TemporaryDirectory directory;
  ServerHarness harness(WritingCompanion{}, 2000);  // the stand-in's PNG takes about 2.4 kB as a reply
  harness.initialize();
  const Json unsaved = harness.call("capture", R"({"screen":true})")["result"];
  EXPECT_EQ(unsaved["isError"], true);
  // Both sizes are a few kilobytes at most, which one decimal of a MiB shows as 0.0.
  EXPECT_EQ(unsaved["content"][0]["text"],
            "the PNG is 0.0 MiB, too large to send in one message (at most 0.0 MiB): capture again with max_edge, "
            "for instance 1920, or a window instead of the screen");
  // A refused image must not stay behind either.
  EXPECT_TRUE(std::filesystem::is_empty(harness.captureDirectory()));

  const std::string path = directory / "big.png";
  // The id must differ from the first call's: the harness keeps old replies and returns the first
  // one that matches, so a second 1 would give the unsaved result again.
  const Json saved = harness.call("capture", R"({"screen":true,"save_to":")" + path + R"("})", 2)["result"];
  EXPECT_TRUE(saved["content"][0]["text"].get<std::string>().ends_with("; it is saved to " + path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CaptureCall, TheScaleIsThatOfTheLongerSide) {
  // 1280 / 1920 = 0.666667. The 39 characters end just after the scale, leaving the explanation
  // out.
  EXPECT_EQ(captureSummary(720, 1280, 1080, 1920, std::nullopt).substr(0, 39),
            "width 720, height 1280, scale 0.666667 ");
  // A source size equal to the image size reads as unscaled, the same as no source size.
  EXPECT_EQ(captureSummary(200, 100, 200, 100, std::nullopt),
            "width 200, height 100, scale 1 (one image pixel is one screen pixel)");
}

}  // namespace
}  // namespace shotlux::mcp
