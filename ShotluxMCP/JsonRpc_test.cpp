/*
 * Feeds single lines to parseMessage() and checks which alternative comes back, then checks the
 * exact text of serialized replies. errorOf() reduces an error reply to its code and id, so the
 * malformed lines can be compared as a plain table.
 */
#include "ShotluxMCP/JsonRpc.h"

#include <gtest/gtest.h>

namespace shotlux::mcp {
namespace {

// The error reply a line gets: its code and id; nullopt when it is no error.
std::optional<std::pair<int, Json>> errorOf(std::string_view line) {
  const Message message = parseMessage(line);
  const Json* reply = std::get_if<Json>(&message);
  if (reply == nullptr) return std::nullopt;
  EXPECT_EQ((*reply)["jsonrpc"], "2.0");
  return std::pair((*reply)["error"]["code"].get<int>(), (*reply)["id"]);
}

// The unterminated object and the raw 0xFF byte are parse errors, answered with a null id even
// where an id can be seen in the text. The 600 nested arrays are valid JSON but too deep to take,
// so they count as an invalid request, again without the id. Where the object was read, a usable
// id comes back, as with 4 for the array params.
TEST(JsonRpc, EveryMalformedLineGetsItsErrorCode) {
  struct Case {
    std::string line;
    int code;
    Json id;
  };
  const Case cases[] = {
      {"not json", rpc::parseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", rpc::parseError, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", rpc::parseError, nullptr},
      {"[]", rpc::invalidRequest, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", rpc::invalidRequest, nullptr},
      {"42", rpc::invalidRequest, nullptr},
      {R"("text")", rpc::invalidRequest, nullptr},
      {R"({"id":1,"method":"ping"})", rpc::invalidRequest, 1},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", rpc::invalidRequest, "a"},
      {R"({"jsonrpc":"2.0","id":2})", rpc::invalidRequest, 2},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", rpc::invalidRequest, 3},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", rpc::invalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", rpc::invalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", rpc::invalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})", rpc::invalidParams, 4},
      {"{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\",\"params\":" + std::string(600, '[') + std::string(600, ']') +
           "}",
       rpc::invalidRequest, nullptr},
  };
  for (const Case& c : cases) {
    // A line wrongly accepted gives nullopt, which equals no pair. The label is cut to 80 bytes
    // because the nested case runs past 1200.
    EXPECT_EQ(errorOf(c.line), std::pair(c.code, c.id)) << c.line.substr(0, 80);
  }
}

TEST(JsonRpc, TellsRequestsNotificationsAndRepliesApart) {
  const Message request = parseMessage(R"({"jsonrpc":"2.0","id":"x-1","method":"tools/call","params":{"name":"c"}})");
  ASSERT_TRUE(std::holds_alternative<Request>(request));
  EXPECT_EQ(std::get<Request>(request).id, "x-1");
  EXPECT_EQ(std::get<Request>(request).method, "tools/call");
  EXPECT_EQ(std::get<Request>(request).params, (Json{{"name", "c"}}));
  // Absent params arrive as JSON null, and 0 is as good an id as any other integer.
  EXPECT_TRUE(std::get<Request>(parseMessage(R"({"jsonrpc":"2.0","id":0,"method":"ping"})")).params.is_null());

  const Message notification = parseMessage(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(std::holds_alternative<Notification>(notification));
  EXPECT_EQ(std::get<Notification>(notification).method, "notifications/initialized");

  // With no method, an id together with either a result or an error marks a client's reply.
  EXPECT_TRUE(std::holds_alternative<ClientReply>(parseMessage(R"({"jsonrpc":"2.0","id":9,"result":{}})")));
  EXPECT_TRUE(std::holds_alternative<ClientReply>(parseMessage(R"({"jsonrpc":"2.0","id":9,"error":{}})")));
}

// Keys come out sorted whatever order they were given in, and the slash is not escaped. The stray
// 0xFF turns into the three bytes of U+FFFD.
TEST(JsonRpc, RepliesAreOneLineWithInvalidTextReplaced) {
  EXPECT_EQ(serialized(resultReply(7, {{"b", 1}, {"a", "x/y"}})),
            R"({"id":7,"jsonrpc":"2.0","result":{"a":"x/y","b":1}})");
  EXPECT_EQ(serialized(errorReply("i", -32601, "bad \xff")),
            "{\"error\":{\"code\":-32601,\"message\":\"bad \xef\xbf\xbd\"},\"id\":\"i\",\"jsonrpc\":\"2.0\"}");
}

}  // namespace
}  // namespace shotlux::mcp
