#pragma once
// JSON-RPC 2.0 as the protocol uses it: what one line holds, and the
// replies the server writes.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace shotlux::mcp {

using Json = nlohmann::json;

namespace rpc {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// Implementation-defined: a request other than ping before initialize.
inline constexpr int notInitialized = -32002;
}  // namespace rpc

struct Request {
  Json id;  // a string or an integer
  std::string method;
  Json params;  // an object, or null when absent
};

struct Notification {
  std::string method;
  Json params;
};

// A client's reply to a request of the server's: the server sends none, so
// these are dropped.
struct ClientReply {};

// What the line was, or the error reply it gets (with the request's id when
// that could be read, else null).
using Message = std::variant<Request, Notification, ClientReply, Json>;

Message parseMessage(std::string_view line);

Json resultReply(const Json& id, Json result);
Json errorReply(const Json& id, int code, std::string message);

// One line of compact JSON (integers stay integers, keys sorted), without
// the line feed; invalid UTF-8 in strings is replaced rather than refused.
std::string serialized(const Json& value);

}  // namespace shotlux::mcp
