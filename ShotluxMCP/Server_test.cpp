/*
 * Drives a Server through ServerHarness by sending raw JSON-RPC lines and looking up the replies
 * by id. The first tests cover the version handshake, refused messages and the tool list, and need
 * no answer from a companion. The last two start calls that do reach the exchange, where
 * waitForCancellation holds them open so that several are in flight at once.
 */
#include "ShotluxMCP/Server.h"

#include "ShotluxMCP/testing/ServerHarness.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace shotlux::mcp {
namespace {

// Gives 0 for a reply without an error, so a request wrongly accepted shows up as a mismatch with
// the expected code.
int errorCode(const Json& reply) { return reply.contains("error") ? reply["error"]["code"].get<int>() : 0; }

TEST(Server, AnswersTheClientsVersionWhenItSpeaksItElseTheNewest) {
  // The last two versions are unknown to the server, one later and one earlier than those it
  // speaks; both get the newest.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"2024-01-01", "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    // Each version needs a new session, since a server accepts initialize only once.
    ServerHarness harness;
    harness.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(asked) +
                 R"(","capabilities":{}}})");
    const Json result = harness.replyTo(1)["result"];
    EXPECT_EQ(result["protocolVersion"], answered) << asked;
    EXPECT_EQ(result["capabilities"], (Json{{"tools", Json::object()}})) << "tools only";
    EXPECT_EQ(result["serverInfo"], (Json{{"name", "shotlux-mcp"}, {"version", "9.8.7"}}));
  }
}

TEST(Server, RefusesRequestsBeforeInitializeButAnswersPings) {
  ServerHarness harness;
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(errorCode(harness.replyTo(1)), rpc::notInitialized);
  harness.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"capture"}})");
  EXPECT_EQ(errorCode(harness.replyTo(2)), rpc::notInitialized);
  harness.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(harness.replyTo(3)["result"], Json::object());
  EXPECT_TRUE(harness.requests().empty()) << "nothing reached the companion";

  // A refused initialize must not use up the session's one chance: the proper one after it still
  // has to work, and only the next is turned down.
  harness.send(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{}})");
  EXPECT_EQ(errorCode(harness.replyTo(4)), rpc::invalidParams) << "no protocolVersion";
  harness.initialize();
  harness.send(R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(errorCode(harness.replyTo(5)), rpc::invalidRequest) << "only once";
}

TEST(Server, AnswersEveryFaultyMessageAndStaysUsable) {
  ServerHarness harness;
  harness.initialize();
  harness.send("{not json");
  harness.sendTooLong();
  // Neither this notification nor the stray response after it may be answered; the count of null
  // ids below would show an extra reply.
  harness.send(R"({"jsonrpc":"2.0","method":"notifications/unknown"})");
  harness.send(R"({"jsonrpc":"2.0","id":8,"result":{}})");
  harness.send(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})");
  harness.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})");
  harness.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"record"}})");
  // The tool exists but 8 is under the smallest max_edge of 16, so the call fails in the argument
  // check and starts no thread.
  harness.send(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"capture","arguments":{"max_edge":8}}})");
  harness.send(
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_windows","arguments":{"x":1}}})");
  EXPECT_EQ(errorCode(harness.replyTo(1)), rpc::methodNotFound);
  EXPECT_EQ(harness.replyTo(2)["error"],
            (Json{{"code", rpc::invalidParams}, {"message", "invalid params: \"name\" must be a string"}}));
  EXPECT_EQ(harness.replyTo(3)["error"], (Json{{"code", rpc::invalidParams}, {"message", "unknown tool \"record\""}}));
  EXPECT_EQ(harness.replyTo(4)["error"]["message"], "invalid argument \"max_edge\": must be an integer of at least 16");
  EXPECT_EQ(harness.replyTo(5)["error"]["message"], "unknown argument \"x\"");
  const auto nulls = harness.replyTo(nullptr);  // the first reply without an id
  EXPECT_EQ(errorCode(nulls), rpc::parseError);
  // Two messages have no id that could be read, the broken JSON and the overlong line. Their
  // errors must come in the order sent, with no third.
  std::vector<int> codes;
  for (const Json& reply : harness.replies()) {
    if (reply["id"].is_null()) codes.push_back(errorCode(reply));
  }
  EXPECT_EQ(codes, (std::vector<int>{rpc::parseError, rpc::invalidRequest})) << "the notification and reply get none";
  // Every faulty call has to be stopped before it reaches the exchange.
  EXPECT_TRUE(harness.requests().empty());
}

TEST(Server, ListsToolsForModelsWithWhatTheVersionHas) {
  struct Case {
    std::string_view version;
    bool structured;
    bool annotated;
  };
  // Annotations appear from 2025-03-26 on and the output schema from 2025-06-18 on, so the middle
  // version has one without the other.
  for (const Case& c : {Case{"2025-11-25", true, true}, Case{"2025-06-18", true, true}, Case{"2025-03-26", false, true},
                        Case{"2024-11-05", false, false}}) {
    ServerHarness harness;
    harness.initialize(c.version);
    harness.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    const Json tools = harness.replyTo(1)["result"]["tools"];
    // Stops the test on a wrong size, because both entries are indexed below.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["name"], "list_windows");
    EXPECT_EQ(tools[1]["name"], "capture");
    for (const Json& tool : tools) {
      EXPECT_EQ(tool["inputSchema"]["type"], "object");
      EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
      EXPECT_GT(tool["description"].get<std::string>().size(), 100u) << "written for a model to read";
      EXPECT_EQ(tool.contains("annotations"), c.annotated) << c.version;
      // The member is read only where the version has it; for 2024-11-05 its absence was checked
      // just above.
      if (c.annotated) {
        EXPECT_EQ(tool["annotations"]["readOnlyHint"], true);
      }
    }
    EXPECT_EQ(tools[0].contains("outputSchema"), c.structured) << c.version;
    EXPECT_FALSE(tools[1].contains("outputSchema")) << "an image has none";
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["max_edge"]["minimum"], 16);
  }
}

// A companion that answers only when cancelled, as a slow one would.
Bridge::Answer waitForCancellation(const JsonObject&, int cancel) {
  // The server's write to the eventfd makes it readable and poll returns 1. The ten-second bound
  // keeps a lost cancellation from hanging the test for good.
  pollfd watched{cancel, POLLIN, 0};
  if (::poll(&watched, 1, 10000) == 1) return {.cancelled = true};
  return {};
}

TEST(Server, ACancelledCallGetsNoReplyWhileOthersGoOn) {
  ServerHarness harness(waitForCancellation);
  harness.initialize();
  // This call and the next stay open, so the capture that reuses "slow" meets an unfinished call.
  // Ids are compared across tools, which is why a different tool does not help it.
  harness.send(R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"list_windows"}})");
  harness.send(R"({"jsonrpc":"2.0","id":"again","method":"tools/call","params":{"name":"list_windows"}})");
  harness.send(R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"capture"}})");
  EXPECT_EQ(harness.replyTo("slow")["error"]["message"], "invalid request: the id is already in use");
  harness.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(harness.replyTo(2)["result"], Json::object()) << "answered while the calls wait";
  harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow","reason":"r"}})");
  // Lines are handled in order, so the answer to this ping shows that the cancellation before it
  // has been dealt with.
  harness.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  harness.replyTo(3);
  harness.server().shutdown();  // cancels "again" too
  // Allowed are the replies to initialize and the two pings, and errors such as the one for the
  // reused id. A result for "slow" or "again" would fail here.
  for (const Json& reply : harness.replies()) {
    EXPECT_TRUE(reply["id"] == "init" || reply["id"] == 2 || reply["id"] == 3 || reply.contains("error"))
        << reply.dump();
  }
  // Just the two list_windows calls; the refused capture never got that far.
  EXPECT_EQ(harness.requests().size(), 2u);
}

TEST(Server, RefusesCallsBeyondTheLimitInFlight) {
  ServerHarness harness(waitForCancellation);
  harness.initialize();
  // The bound is inclusive on purpose: with a limit of 16, ids 0 to 15 take all the places and id
  // 16 is the one refused.
  for (std::size_t i = 0; i <= maxCallsInFlight; ++i) {
    harness.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"tools/call","params":{"name":"list_windows"}})");
  }
  EXPECT_EQ(errorCode(harness.replyTo(maxCallsInFlight)), rpc::internalError);
  harness.server().shutdown();
}

}  // namespace
}  // namespace shotlux::mcp
