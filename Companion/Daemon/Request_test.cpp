#include "Companion/Daemon/Request.h"

#include "Companion/Daemon/FakeDesktop.h"
#include "Companion/Daemon/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace companion {
namespace {

using nlohmann::json;

std::string errorOf(std::string_view text) {
  const Request request = parseRequest(text);
  const auto* error = std::get_if<RequestError>(&request);
  return error ? error->message : "(accepted)";
}

TEST(ParseRequest, RejectsEachFlawWithItsOwnMessage) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "malformed request: not a JSON object"},
      {"{\"command\":\"list\"", "malformed request: not a JSON object"},
      {"[\"list\"]", "malformed request: not a JSON object"},
      {"{\"command\":\"list\"} x", "malformed request: not a JSON object"},
      {"{\"command\":\"caf\xff\"}", "malformed request: not a JSON object"},
      {"{}", "malformed request: no \"command\""},
      {"{\"command\":7}", "malformed request: \"command\" must be a string"},
      {"{\"command\":\"List\"}", "unknown command \"List\""},
      {"{\"command\":\"shoot\",\"out\":\"/x.png\"}", "unknown command \"shoot\""},
      {"{\"command\":\"capture\",\"screen\":false}", "malformed request: capture needs \"out\""},
      {"{\"command\":\"capture\",\"out\":5}", "malformed request: \"out\" must be a string"},
      {"{\"command\":\"capture\",\"out\":\"x.png\"}", "malformed request: \"out\" must be an absolute path"},
      {"{\"command\":\"capture\",\"out\":\"\"}", "malformed request: \"out\" must be an absolute path"},
      {"{\"command\":\"capture\",\"out\":\"/a\\u0000b.png\"}", "malformed request: \"out\" contains a NUL character"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"screen\":1}", "malformed request: \"screen\" must be a boolean"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"screen\":\"true\"}", "malformed request: \"screen\" must be a boolean"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":\"12\"}", "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":1.5}", "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":1e30}", "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"app\":null}", "malformed request: \"app\" must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

TEST(ParseRequest, ReadsEveryCaptureField) {
  const Request request = parseRequest(
      R"({"command":"capture","screen":true,"out":"/home/u/a b.png","app":"Fire\u00e9","windowID":4194311.0,"extra":[]})");
  const auto& capture = std::get<CaptureRequest>(request);
  EXPECT_TRUE(capture.screen);
  EXPECT_EQ(capture.out, "/home/u/a b.png");
  EXPECT_EQ(capture.app, "Fire\xc3\xa9");
  EXPECT_EQ(capture.windowID, 4194311);

  const auto plain = std::get<CaptureRequest>(parseRequest(R"({"command":"capture","out":"/o.png"})"));
  EXPECT_FALSE(plain.screen);
  EXPECT_FALSE(plain.app);
  EXPECT_FALSE(plain.windowID);
  EXPECT_TRUE(std::holds_alternative<ListRequest>(parseRequest(R"({"command":"list","screen":"ignored"})")));
}

TEST(ParseRequest, RefusesHostileNesting) {
  const std::string deep = "{\"command\":\"list\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(errorOf(deep), "malformed request: not a JSON object");
}

class AnswerRequest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("DISPLAY"); }
  testing::FakeDesktopScript script;
  Log log{"/dev/null"};  // not a regular file: never rotated
  DesktopSession session{testing::fakeOpener(script), log};
};

TEST_F(AnswerRequest, PassesTheDesktopsResponseOn) {
  script.listResponse = {{"ok", true}, {"windows", json::array({{{"id", 7}, {"title", "t"}}})}};
  EXPECT_EQ(answerRequest(ListRequest{}, session), script.listResponse);
  const CaptureRequest capture{.screen = false, .windowID = 9, .app = "term", .out = "/o.png"};
  EXPECT_EQ(answerRequest(capture, session), (json{{"ok", true}, {"path", "/o.png"}, {"width", 640}, {"height", 480}}));
  ASSERT_EQ(script.captures.size(), 1u);
  EXPECT_EQ(script.captures[0].windowID, 9);
  EXPECT_EQ(script.captures[0].app, "term");
  EXPECT_EQ(script.opens, 1) << "one connection for every request";
}

TEST_F(AnswerRequest, InvalidRequestsNeverTouchTheDisplay) {
  EXPECT_EQ(answerRequest(RequestError{"bad"}, session), (json{{"ok", false}, {"error", "bad"}}));
  EXPECT_EQ(script.opens, 0);
}

TEST_F(AnswerRequest, NoDisplayFailsWithTheActivationHint) {
  script.openError = "no X display: DISPLAY is not set";
  const json response = answerRequest(ListRequest{}, session);
  EXPECT_EQ(response["ok"], false);
  EXPECT_EQ(response["error"],
            "no X display: DISPLAY is not set (the companion has no DISPLAY: a desktop session must export it to the "
            "session bus, e.g. dbus-update-activation-environment DISPLAY XAUTHORITY)");
  ::setenv("DISPLAY", ":99", 1);
  EXPECT_EQ(answerRequest(ListRequest{}, session)["error"], "no X display: DISPLAY is not set")
      << "with a DISPLAY the hint would mislead";
  EXPECT_EQ(script.opens, 2) << "every request tries again";
}

TEST_F(AnswerRequest, ReconnectsAfterTheConnectionBroke) {
  answerRequest(ListRequest{}, session);
  script.broken = true;
  script.listResponse = {{"ok", false}, {"error", "the X server went away"}};
  EXPECT_EQ(answerRequest(ListRequest{}, session), script.listResponse);
  EXPECT_EQ(session.fileDescriptor(), -1) << "dropped once broken";
  script.broken = false;
  script.listResponse = {{"ok", true}, {"windows", json::array()}};
  EXPECT_EQ(answerRequest(ListRequest{}, session)["ok"], true);
  EXPECT_EQ(script.opens, 2);
}

TEST_F(AnswerRequest, AnExceptionFailsOnlyThatRequest) {
  script.throwOnList = true;
  EXPECT_EQ(answerRequest(ListRequest{}, session), (json{{"ok", false}, {"error", "list failed: out of memory"}}));
}

}  // namespace
}  // namespace companion
