/*
 * Sorts one line of input into a request, a notification, a client's reply or a ready-made error
 * reply, and builds and serializes the replies. parseMessage() checks from the outside in, from
 * JSON syntax and object shape to version, method, params and id, and the first check that fails
 * decides the error. Nothing is thrown for a malformed line; the caller tells the outcomes apart
 * by the variant's alternative.
 */
#include "ShotluxMCP/JsonRpc.h"

#include "Platform/Json.h"

namespace shotlux::mcp {
namespace {

bool validId(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

// A null pointer means the key is absent; a member holding JSON null still gives a pointer. The
// pointer refers into the object and is good only while that lives.
const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

Message parseMessage(std::string_view line) {
  const std::optional<Json> parsed = platform::parseJsonObject(line);
  if (!parsed) {
    // Valid JSON that is no object, or is too large or deep to take, is a
    // request of the wrong shape; anything else does not parse.
    if (!Json::accept(line)) return errorReply(nullptr, rpc::parseError, "parse error: the line is not JSON");
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] == '[') {
      return errorReply(nullptr, rpc::invalidRequest, "invalid request: batches are not supported");
    }
    return errorReply(nullptr, rpc::invalidRequest, "invalid request: a message must be a JSON object");
  }
  const Json& object = *parsed;
  const Json* id = member(object, "id");
  // Settled before the remaining checks so that their errors can carry the id; an unusable one,
  // such as 1.5, is answered with null.
  const Json replyId = id != nullptr && validId(*id) ? *id : Json(nullptr);
  const Json* version = member(object, "jsonrpc");
  if (version == nullptr || *version != "2.0") {
    return errorReply(replyId, rpc::invalidRequest, "invalid request: \"jsonrpc\" must be \"2.0\"");
  }
  const Json* method = member(object, "method");
  if (method == nullptr) {
    if (id != nullptr && (member(object, "result") != nullptr || member(object, "error") != nullptr)) {
      return ClientReply{};
    }
    return errorReply(replyId, rpc::invalidRequest, "invalid request: no \"method\"");
  }
  if (!method->is_string())
    return errorReply(replyId, rpc::invalidRequest, "invalid request: \"method\" must be a string");
  const Json* params = member(object, "params");
  if (params != nullptr && !params->is_object()) {
    return errorReply(replyId, rpc::invalidParams, "invalid params: \"params\" must be an object");
  }
  Json paramsValue = params != nullptr ? *params : Json(nullptr);
  if (id == nullptr) return Notification{method->get<std::string>(), std::move(paramsValue)};
  // An id that is present but null ends up here, not among the notifications.
  if (!validId(*id)) {
    return errorReply(nullptr, rpc::invalidRequest, "invalid request: \"id\" must be a string or an integer");
  }
  return Request{*id, method->get<std::string>(), std::move(paramsValue)};
}

Json resultReply(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json errorReply(const Json& id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// Indent -1 keeps it on one line, and the replace handler writes U+FFFD where the default would
// throw.
std::string serialized(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace shotlux::mcp
