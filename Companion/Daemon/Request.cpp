/*
 * Turns a request's text into a typed request, and that into a response. Parsing stops at the
 * first flaw, which travels on as one of the request's alternatives until Answerer renders it as a
 * failure without acquiring a desktop. For the other requests Answerer takes the desktop from the
 * session, runs the operation and, when it fails, lets the session handle its events. Answers are
 * handed out by reference from two slots, one for the last versioned list and one for everything
 * else.
 */
#include "Companion/Daemon/Request.h"

#include "Companion/Daemon/DesktopSession.h"
#include "Contract/Contract.h"
#include "Platform/Json.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

namespace companion {
namespace {

using nlohmann::json;

std::string inQuotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

RequestError wrongType(std::string_view key, std::string_view expected) {
  return {"malformed request: " + inQuotes(key) + " must be " + std::string(expected)};
}

// The pointer leads into `object` and is good only as long as that lives. Null means the member is
// absent; a member whose value is JSON null is present and goes on to fail the caller's type
// check.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Optional members are checked before the required one, so {"command":"capture","screen":1} is
// told about "screen" and not about the missing "out". Members not looked up here are ignored.
Request parseCapture(const json& object) {
  CaptureRequest capture;
  if (const json* screen = member(object, contract::keyScreen)) {
    if (!screen->is_boolean()) return wrongType(contract::keyScreen, "a boolean");
    capture.screen = screen->get<bool>();
  }
  if (const json* windowID = member(object, contract::keyWindowID)) {
    capture.windowID = platform::jsonInteger(*windowID);
    if (!capture.windowID) return wrongType(contract::keyWindowID, "an integer");
  }
  if (const json* app = member(object, contract::keyApp)) {
    if (!app->is_string()) return wrongType(contract::keyApp, "a string");
    capture.app = app->get<std::string>();
  }
  if (const json* maxEdge = member(object, contract::keyMaxEdge)) {
    const auto edge = platform::jsonInteger(*maxEdge);
    // The range is checked on 64 bits before narrowing: 1e12 becomes 4294967295, where a bare cast
    // would wrap to 3567587328.
    if (!edge || *edge < 1) return wrongType(contract::keyMaxEdge, "a positive integer");
    // No image is that large: the limit then changes nothing.
    capture.maxEdge = static_cast<std::uint32_t>(std::min<std::int64_t>(*edge, UINT32_MAX));
  }
  if (const json* readsAtOnce = member(object, contract::keyReadsAtOnce)) {
    if (!readsAtOnce->is_boolean()) return wrongType(contract::keyReadsAtOnce, "a boolean");
    capture.readsAtOnce = readsAtOnce->get<bool>();
  }
  const json* out = member(object, contract::keyOut);
  if (out == nullptr) return RequestError{"malformed request: capture needs " + inQuotes(contract::keyOut)};
  if (!out->is_string()) return wrongType(contract::keyOut, "a string");
  capture.out = out->get<std::string>();
  // The empty check must come first, since front() on an empty string is undefined.
  if (capture.out.empty() || capture.out.front() != '/') {
    return RequestError{"malformed request: " + inQuotes(contract::keyOut) + " must be an absolute path"};
  }
  if (capture.out.find('\0') != std::string::npos) {
    return RequestError{"malformed request: " + inQuotes(contract::keyOut) + " contains a NUL character"};
  }
  return capture;
}

Request parseCommand(const json& object) {
  const json* command = member(object, contract::keyCommand);
  if (command == nullptr) return RequestError{"malformed request: no " + inQuotes(contract::keyCommand)};
  if (!command->is_string()) return wrongType(contract::keyCommand, "a string");
  const auto& name = command->get_ref<const std::string&>();
  if (name == contract::commandList) return ListRequest{};
  if (name == contract::commandCapture) return parseCapture(object);
  return RequestError{"unknown command " + inQuotes(name)};
}

// Every value a string; names the tool does not know yet are kept for the
// session's own checks to ignore.
std::optional<SessionVariables> parseSession(const json& session) {
  if (!session.is_object()) return std::nullopt;
  SessionVariables variables;
  for (const auto& [name, value] : session.items()) {
    if (!value.is_string()) return std::nullopt;
    variables.emplace(name, value.get<std::string>());
  }
  return variables;
}

}  // namespace

SessionRequest parseSessionRequest(std::string_view text) {
  const std::optional<json> object = platform::parseJsonObject(text);
  if (!object) return {RequestError{"malformed request: not a JSON object"}};
  SessionRequest parsed{parseCommand(*object)};
  // A flaw in the command is reported before the session is looked at, so a request wrong in both
  // gets the command's message.
  if (std::holds_alternative<RequestError>(parsed.request)) return parsed;
  if (const json* session = member(*object, contract::keySession)) {
    parsed.session = parseSession(*session);
    // Returns a fresh result that holds only the error; the command that was parsed well is
    // dropped, so it cannot run on the wrong desktop.
    if (!parsed.session) return {wrongType(contract::keySession, "an object of strings")};
  }
  return parsed;
}

const Response& Answerer::answer(const Request& request) {
  const std::string_view name = requestName(request);
  if (const auto* error = std::get_if<RequestError>(&request)) return answered_ = failureResponse(name, error->message);
  const auto acquired = session_.acquire();
  if (!acquired) return answered_ = failureResponse(name, acquired.error().message);
  Desktop* desktop = *acquired;
  const Response* response = nullptr;
  try {
    // Both branches give a pointer to a member, not to a temporary: list picks the slot itself,
    // while a capture's result is first stored in `answered_`.
    response = std::holds_alternative<ListRequest>(request)
                   ? &list(*desktop)
                   : &(answered_ = capture(*desktop, std::get<CaptureRequest>(request)));
  } catch (const std::exception& exception) {  // e.g. no memory for a huge frame: that request fails, not the daemon
    // An exception leaves `response` null, so this assignment is what makes it usable below.
    response = &(answered_ = failureResponse(name, std::string(name) + " failed: " + exception.what()));
  }
  if (!response->ok) session_.handleEvents();  // the failure may have been the connection breaking
  return *response;
}

void Answerer::prepareList() {
  Desktop* desktop = session_.current();
  if (desktop == nullptr) return;
  try {
    // The response itself is not needed here: a versioned list stays in `listed_`, where the next
    // answer finds it if the version has not moved on.
    if (!list(*desktop).ok) session_.handleEvents();
  } catch (const std::exception&) {  // the request that meets it will say why
  }
}

// The desktop is asked for its windows on every call; what a matching version saves is rendering
// them to JSON.
const Response& Answerer::list(Desktop& desktop) {
  const ListResult result = desktop.listWindows();
  if (!result) return answered_ = failureResponse(contract::commandList, result.error().message);
  const WindowList& windows = *result;
  const std::uint64_t generation = session_.generation();
  // The version alone is not enough, since a reopened desktop may count from the start again:
  // version 3 of the old one must not pass for version 3 of the new.
  if (windows.version != 0 && listed_ && listed_->desktopGeneration == generation &&
      listed_->version == windows.version) {
    return listed_->response;
  }
  // Version 0 stands for a list without a version. It can't be compared later, so it goes to the
  // other slot and the kept list is let go.
  if (windows.version == 0) {
    listed_.reset();
    return answered_ = listResponse(*windows.windows);
  }
  listed_ = Listed{generation, windows.version, listResponse(*windows.windows)};
  return listed_->response;
}

Response Answerer::capture(Desktop& desktop, const CaptureRequest& request) {
  const CaptureResult result = desktop.capture(request);
  if (!result) return failureResponse(contract::commandCapture, result.error().message);
  return captureResponse(*result);
}

// An alternative added to the variant would be logged as "invalid" until it gets its own case
// here.
std::string_view requestName(const Request& request) {
  if (std::holds_alternative<ListRequest>(request)) return contract::commandList;
  if (std::holds_alternative<CaptureRequest>(request)) return contract::commandCapture;
  return "invalid";
}

}  // namespace companion
