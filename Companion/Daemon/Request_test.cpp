/*
 * Tests the way from request text to response, first the parser alone and then Answerer on a
 * scripted desktop. The parser cases compare whole messages, since those are what the sender
 * reads. The Answerer cases set the script's next result, send a request and check the body, the
 * summary, or how often the fake was opened and listed. Those counts show what the responses
 * can't: that a connection is reused, retried or left alone.
 */
#include "Companion/Daemon/Request.h"

#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/testing/FakeDesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace companion {
namespace {

// "(accepted)" equals none of the expected messages, so a flawed request that gets through shows
// up as a readable mismatch.
std::string errorOf(std::string_view text) {
  const Request request = parseRequest(text);
  const auto* error = std::get_if<RequestError>(&request);
  return error ? error->message : "(accepted)";
}

// Each text has one flaw to find, next to otherwise good members. Truncated text, trailing text,
// an array at the top and a byte that is not UTF-8 all end in the same message, because none of
// them gives a JSON object.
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
      {"{\"command\":\"capture\",\"out\":\"/x\",\"screen\":\"true\"}",
       "malformed request: \"screen\" must be a boolean"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":\"12\"}",
       "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":1.5}",
       "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"windowID\":1e30}",
       "malformed request: \"windowID\" must be an integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"app\":null}", "malformed request: \"app\" must be a string"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"maxEdge\":0}",
       "malformed request: \"maxEdge\" must be a positive integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"maxEdge\":-5}",
       "malformed request: \"maxEdge\" must be a positive integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"maxEdge\":12.5}",
       "malformed request: \"maxEdge\" must be a positive integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"maxEdge\":\"800\"}",
       "malformed request: \"maxEdge\" must be a positive integer"},
      {"{\"command\":\"capture\",\"out\":\"/x\",\"readsAtOnce\":1}",
       "malformed request: \"readsAtOnce\" must be a boolean"},
      {"{\"command\":\"list\",\"session\":\":0\"}", "malformed request: \"session\" must be an object of strings"},
      {"{\"command\":\"list\",\"session\":{\"DISPLAY\":0}}",
       "malformed request: \"session\" must be an object of strings"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

TEST(ParseRequest, ReadsTheSessionItNames) {
  EXPECT_EQ(parseSessionRequest(R"({"command":"list"})").session, std::nullopt) << "the companion's own";
  const SessionRequest named =
      parseSessionRequest(R"({"command":"list","session":{"DISPLAY":":82","WAYLAND_DISPLAY":"/r/w-1","NEW":"x"}})");
  EXPECT_TRUE(std::holds_alternative<ListRequest>(named.request));
  // The map sorts by name, so the order in the text does not matter. "NEW", a name nobody knows,
  // must come through as well.
  EXPECT_EQ(named.session, (SessionVariables{{"DISPLAY", ":82"}, {"NEW", "x"}, {"WAYLAND_DISPLAY", "/r/w-1"}}));
}

TEST(ParseRequest, ReadsEveryCaptureField) {
  // The text also covers what the parser forgives: an escaped é that becomes two UTF-8 bytes, a
  // whole number written as 4194311.0, and an unknown member of an unexpected type.
  const Request request = parseRequest(
      R"({"command":"capture","screen":true,"out":"/home/u/a b.png","app":"Fire\u00e9","windowID":4194311.0,"extra":[]})");
  const auto& capture = std::get<CaptureRequest>(request);
  EXPECT_TRUE(capture.screen);
  EXPECT_EQ(capture.out, "/home/u/a b.png");
  EXPECT_EQ(capture.app, "Fire\xc3\xa9");
  EXPECT_EQ(capture.windowID, 4194311);
  EXPECT_FALSE(capture.maxEdge) << "only when asked for";
  EXPECT_FALSE(capture.readsAtOnce);
  EXPECT_TRUE(
      std::get<CaptureRequest>(parseRequest(R"({"command":"capture","out":"/o","readsAtOnce":true})")).readsAtOnce);
  EXPECT_EQ(std::get<CaptureRequest>(parseRequest(R"({"command":"capture","out":"/o","maxEdge":1280})")).maxEdge,
            1280u);
  // 1e12 does not fit 32 bits and must end at the largest value instead of wrapping to a smaller
  // limit that would shrink images.
  EXPECT_EQ(std::get<CaptureRequest>(parseRequest(R"({"command":"capture","out":"/o","maxEdge":1e12})")).maxEdge,
            UINT32_MAX)
      << "larger than any image: no limit";

  const auto plain = std::get<CaptureRequest>(parseRequest(R"({"command":"capture","out":"/o.png"})"));
  EXPECT_FALSE(plain.screen);
  EXPECT_FALSE(plain.app);
  EXPECT_FALSE(plain.windowID);
  // "screen" has the wrong type here, but a list does not read capture's members and so does not
  // complain.
  EXPECT_TRUE(std::holds_alternative<ListRequest>(parseRequest(R"({"command":"list","screen":"ignored"})")));
}

TEST(ParseRequest, RefusesHostileNesting) {
  // The brackets are balanced, so the text is well-formed JSON and only its depth can be the
  // reason to refuse it. A parser that recursed without a bound could run out of stack here.
  const std::string deep = "{\"command\":\"list\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(errorOf(deep), "malformed request: not a JSON object");
}

// The members depend on each other in the order they are declared: the session is built from the
// script's opener and the log, and the answerer keeps a reference to the session. Changes a test
// makes to the script take effect on the next request.
class AnswerRequest : public ::testing::Test {
 protected:
  // The hint in the failure message depends on these two variables, so the display of the machine
  // that runs the tests must not leak in.
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // Returns a copy, so that a test can keep one response while it asks for the next; the reference
  // from answer would not last that long.
  Response answer(const Request& request) { return answerer.answer(request); }

  testing::FakeDesktopScript script;
  Log log{"/dev/null"};  // not a regular file: never rotated
  DesktopSession session{testing::fakeOpener(script), log};
  Answerer answerer{session};
};

TEST_F(AnswerRequest, RendersTheDesktopsValuesAsTheToolReadsThem) {
  // The first window has every value and the second has neither rectangle nor pid, whose keys must
  // then be left out and not be written as zero or null.
  script.listResult = testing::windowList({{.id = 7,
                                            .app = "xterm",
                                            .title = "a/b \xE2\x9C\x93",
                                            .rect = Rect{-5, 10, 640, 480},
                                            .pid = 42,
                                            .focused = true},
                                           {.id = 9, .app = "foot", .title = "no geometry"}},
                                          1);
  const Response list = answer(ListRequest{});
  EXPECT_TRUE(list.ok);
  // The bytes are compared as they are: keys in alphabetical order, slashes escaped as \/, and the
  // check mark kept as plain UTF-8.
  EXPECT_EQ(list.body,
            "{\"ok\":true,\"windows\":[{\"app\":\"xterm\",\"focused\":true,\"height\":480,\"id\":7,\"pid\":42,"
            "\"title\":\"a\\/b \xE2\x9C\x93\",\"width\":640,\"x\":-5,\"y\":10},"
            "{\"app\":\"foot\",\"focused\":false,\"id\":9,\"title\":\"no geometry\"}]}");
  EXPECT_EQ(list.summary, "list: 2 windows");

  const CaptureRequest capture{.screen = false, .windowID = 9, .app = "term", .out = "/o.png"};
  const Response captured = answer(capture);
  EXPECT_EQ(captured.body, "{\"height\":480,\"ok\":true,\"path\":\"\\/o.png\",\"width\":640}");
  EXPECT_EQ(captured.summary, "capture: 640x480 -> /o.png");
  ASSERT_EQ(script.captures.size(), 1u);
  EXPECT_EQ(script.captures[0].windowID, 9);
  EXPECT_EQ(script.captures[0].app, "term");
  EXPECT_EQ(script.opens, 1) << "one connection for every request";
}

TEST_F(AnswerRequest, AListIsRenderedAgainOnlyForANewVersionOrDesktop) {
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "old"}}, 5);
  const std::string old = answer(ListRequest{}).body;
  // The title changes but the version stays 5, which a real change would not do. Only this way can
  // the test tell a reused response from a newly rendered one.
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "new"}}, 5);
  EXPECT_EQ(answer(ListRequest{}).body, old) << "same version: the prepared bytes";
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "new"}}, 6);
  EXPECT_NE(answer(ListRequest{}).body.find("new"), std::string::npos);
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "unversioned"}}, 0);
  EXPECT_NE(answer(ListRequest{}).body.find("unversioned"), std::string::npos);

  // Version 3 is used on both sides of the reconnection. The failed list in between does not clear
  // the kept response, so only the desktop's generation can tell the two apart; without it the
  // last answer would still say "before".
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "before"}}, 3);
  answer(ListRequest{});
  script.broken = true;
  script.listResult = platform::failure("the X server went away");
  answer(ListRequest{});  // drops the desktop
  script.broken = false;
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "after"}}, 3);
  EXPECT_NE(answer(ListRequest{}).body.find("after"), std::string::npos) << "a new desktop counts versions afresh";
}

TEST_F(AnswerRequest, PreparesTheListOfAnOpenDesktopOnly) {
  answerer.prepareList();
  EXPECT_EQ(script.opens, 0) << "ahead of requests, no display is opened";
  EXPECT_EQ(script.lists, 0);

  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "first"}}, 1);
  answer(ListRequest{});
  script.listResult = testing::windowList({{.id = 1, .app = "a", .title = "changed"}}, 2);
  answerer.prepareList();
  // One listing came from the first answer and one from prepareList.
  EXPECT_EQ(script.lists, 2);
  // Asks the answerer directly, without the fixture's copy. The version is still 2, so this is the
  // response that was prepared.
  const Response& prepared = answerer.answer(ListRequest{});
  EXPECT_NE(prepared.body.find("changed"), std::string::npos);
  // The exception must not leave prepareList, and it must not cost the open connection either: the
  // count of opens stays at 1.
  script.throwOnList = true;
  answerer.prepareList();  // says nothing: the next request reports it
  EXPECT_EQ(script.opens, 1);
}

TEST_F(AnswerRequest, InvalidRequestsNeverTouchTheDisplay) {
  const Response response = answer(RequestError{"bad"});
  // The sender gets the bare message; the word "invalid" appears only in the summary for the log.
  EXPECT_EQ(response.body, R"({"error":"bad","ok":false})");
  EXPECT_EQ(response.summary, "invalid failed: bad");
  EXPECT_EQ(script.opens, 0);
}

// The advice about exporting variables is added only while both are unset, which SetUp has seen to
// for the first answer.
TEST_F(AnswerRequest, NoDisplayFailsWithTheActivationHint) {
  script.openError = "no display: neither WAYLAND_DISPLAY nor DISPLAY is set";
  EXPECT_EQ(answer(ListRequest{}).body,
            "{\"error\":\"no display: neither WAYLAND_DISPLAY nor DISPLAY is set (the companion has no display: a "
            "desktop session must export DISPLAY or WAYLAND_DISPLAY to the session bus, e.g. "
            "dbus-update-activation-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY)\",\"ok\":false}");
  // Either variable alone is enough to drop the hint, so each is set by itself and taken away
  // again before the next round.
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    ::setenv(variable, "somewhere", 1);
    EXPECT_EQ(answer(ListRequest{}).body,
              R"({"error":"no display: neither WAYLAND_DISPLAY nor DISPLAY is set","ok":false})")
        << "with " << variable << " the hint would mislead";
    ::unsetenv(variable);
  }
  // One attempt without variables and one for each of the two: a failed open is not remembered.
  EXPECT_EQ(script.opens, 3) << "every request tries again";
}

TEST_F(AnswerRequest, ReconnectsAfterTheConnectionBroke) {
  // Opens the first connection, so that there is one to break.
  answer(ListRequest{});
  script.broken = true;
  script.listResult = platform::failure("the X server went away");
  // The request that meets the break still gets the desktop's own error. It is not repeated on a
  // new connection; that is left to the next request.
  EXPECT_EQ(answer(ListRequest{}).body, R"({"error":"the X server went away","ok":false})");
  EXPECT_EQ(session.fileDescriptor(), -1) << "dropped once broken";
  script.broken = false;
  // An empty list is a success too, and version 0 keeps an earlier response from being handed out
  // in its place.
  script.listResult = testing::windowList({}, 0);
  EXPECT_TRUE(answer(ListRequest{}).ok);
  EXPECT_EQ(script.opens, 2);
}

TEST_F(AnswerRequest, AnExceptionFailsOnlyThatRequest) {
  script.throwOnList = true;
  // The exception's text reaches the sender behind the command's name, in an ordinary failure
  // body.
  EXPECT_EQ(answer(ListRequest{}).body, R"({"error":"list failed: out of memory","ok":false})");
}

}  // namespace
}  // namespace companion
