/*
 * Checks the two functions on either side of the exchange without a companion: the request built
 * from the options, and the outcome made of a response. Requests are compared as written JSON,
 * which fixes key order and escaping along with the values. Responses come from a table of JSON
 * texts that includes malformed members. The last test passes failures to finish and checks the
 * exit status and standard error they lead to.
 */
#include "ShotluxCLI/Capture.h"

#include "Platform/Json.h"
#include "ShotluxCLI/TestDiagnostics.h"

#include <gtest/gtest.h>

#include <limits>

namespace shotlux {
namespace {

// The writer sorts the keys and escapes "/" as "\/", so the expected texts do too. The fallback is
// not JSON and cannot match any of them.
std::string requestText(const CaptureOptions& options, const std::string& path) {
  return platform::writeJson(captureRequest(options, path)).value_or("<refused>");
}

TEST(CaptureRequest, HoldsExactlyTheGivenKeysWithTheirJsonTypes) {
  // Options as {app, windowID, screen, out, json}; "out" is the fixed path, never the raw value.
  EXPECT_EQ(requestText({}, "/t/shot.png"), R"({"command":"capture","out":"\/t\/shot.png","screen":false})");
  // An empty app is still a given one, so its key is sent; only an absent optional leaves the key
  // out.
  EXPECT_EQ(requestText({"", {}, true, {}, false}, "/a"),
            R"({"app":"","command":"capture","out":"\/a","screen":true})");
  // The smallest id has to arrive as an exact integer. The json flag is set here yet adds nothing
  // to the request, since it only affects how the result is printed.
  EXPECT_EQ(requestText({"--screen", std::numeric_limits<std::int64_t>::min(), false, {}, true}, "/a"),
            R"({"app":"--screen","command":"capture","out":"\/a","screen":false,"windowID":-9223372036854775808})");
  // Window id 0 counts as given: the optional is tested for presence, not for its value.
  EXPECT_EQ(requestText({{}, 0, false, "~/raw.png", false}, "/a"),
            R"({"command":"capture","out":"\/a","screen":false,"windowID":0})");
}

// The path that was requested, reported whenever the response has no text under "path".
const std::string out = "/out/shot.png";

Outcome success(std::string line) { return printing({std::move(line)}); }
Outcome failure(std::string message) { return failing(exitCompanionFailed, std::move(message)); }

TEST(CaptureOutcome, ReportsEachResponseShape) {
  // Only a JSON true under "ok" is success, so "true" and 1 are failures. A path or error that is
  // not text falls back to the requested path or to "capture failed", but an empty text is kept. A
  // size counts when it is a whole number within the signed 64-bit range: 800.0 gives 800, while
  // 600.5, "800" and 9223372036854775808 give 0.
  const struct {
    const char* response;  // nullptr: no response
    bool json;
    Outcome expected;
  } cases[] = {
      {nullptr, false, noResponse()},
      {nullptr, true, noResponse()},
      {R"({"ok":true,"path":"/x/y.png","width":800,"height":600})", false, success("/x/y.png")},
      {R"({"ok":true,"path":"/x/y.png","width":800,"height":600})", true,
       success(R"({"height":600,"ok":true,"path":"\/x\/y.png","width":800})")},
      {R"({"ok":true})", false, success(out)},
      {R"({"ok":true})", true, success(R"({"height":0,"ok":true,"path":"\/out\/shot.png","width":0})")},
      {R"({"ok":true,"path":42})", false, success(out)},
      {R"({"ok":true,"path":null})", true, success(R"({"height":0,"ok":true,"path":"\/out\/shot.png","width":0})")},
      {R"({"ok":true,"path":""})", false, success("")},
      {R"({"ok":true,"path":""})", true, success(R"({"height":0,"ok":true,"path":"","width":0})")},
      {R"({"ok":true,"width":800.0,"height":600.5})", true,
       success(R"({"height":0,"ok":true,"path":"\/out\/shot.png","width":800})")},
      {R"({"ok":true,"width":"800","height":true})", true,
       success(R"({"height":0,"ok":true,"path":"\/out\/shot.png","width":0})")},
      {R"({"ok":true,"width":9223372036854775808,"height":-9223372036854775808})", true,
       success(R"({"height":-9223372036854775808,"ok":true,"path":"\/out\/shot.png","width":0})")},
      {R"({"ok":true,"width":1e19,"height":9223372036854775807})", true,
       success(R"({"height":9223372036854775807,"ok":true,"path":"\/out\/shot.png","width":0})")},
      {R"({"ok":true,"path":"/p/caf\u00e9 \u2014 \"q\".png"})", true,
       success("{\"height\":0,\"ok\":true,\"path\":\"\\/p\\/caf\xC3\xA9 \xE2\x80\x94 \\\"q\\\".png\",\"width\":0}")},
      {R"({"ok":true,"error":"ignored","path":"/p.png","extra":[1]})", true,
       success(R"({"height":0,"ok":true,"path":"\/p.png","width":0})")},
      {R"({"ok":false,"error":"no window matches"})", false, failure("no window matches")},
      {R"({"ok":false,"error":"no window matches"})", true, failure("no window matches")},
      {R"({"ok":"true","error":"not a boolean"})", false, failure("not a boolean")},
      {R"({"error":"no ok at all"})", false, failure("no ok at all")},
      {R"({"ok":false,"error":""})", false, failure("")},
      {R"({"ok":false,"error":5})", false, failure("capture failed")},
      {R"({"ok":false})", true, failure("capture failed")},
      {R"({"ok":1,"path":"/p.png"})", false, failure("capture failed")},
      {R"({"ok":null})", false, failure("capture failed")},
      {R"({})", false, failure("capture failed")},
  };
  for (const auto& c : cases) {
    // A null entry skips the parser and stands for no answer. The assertion after it keeps a row
    // with mistyped JSON from being taken for that case.
    const auto response = c.response ? platform::parseJsonObject(c.response) : std::nullopt;
    ASSERT_EQ(response.has_value(), c.response != nullptr) << c.response;
    EXPECT_EQ(captureOutcome(response, c.json, out), c.expected)
        << (c.response ? c.response : "no response") << (c.json ? " --json" : "");
  }
}

TEST(CaptureOutcome, PathThatIsNotUtf8GivesAnEmptyJsonObject) {
  const std::string path = "/t/\xFF.png";  // from an environment variable, not from the arguments
  const auto response = platform::parseJsonObject(R"({"ok":true})");
  EXPECT_EQ(captureOutcome(response, false, path), success(path));
  // JSON text cannot hold the lone 0xFF byte, so the whole object is given up for "{}", yet the
  // status stays success. Plain output passes the bytes on unchanged.
  EXPECT_EQ(captureOutcome(response, true, path), success("{}"));
}

TEST(OutcomeDeathTest, FailureEndsTheProcessWithItsMessageAndStatus) {
  EXPECT_EXIT(finish(failure("no window matches")), testing::ExitedWithCode(1),
              testing::Eq(failText("no window matches")));
  // An empty message still gets the prefix and the line feed.
  EXPECT_EXIT(finish(failure("")), testing::ExitedWithCode(1), testing::Eq("shotlux: \n"));
  EXPECT_EXIT(finish(noResponse()), testing::ExitedWithCode(3),
              testing::Eq("shotlux: the Shotlux app did not respond. Is it installed and running?\n"));
}

}  // namespace
}  // namespace shotlux
