#include "Companion/Daemon/Request.h"

#include "Companion/Daemon/DesktopSession.h"
#include "Platform/Json.h"
#include "ShotluxCLI/Contract.h"

#include <exception>
#include <optional>

namespace companion {
namespace {

using nlohmann::json;

std::string inQuotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

RequestError wrongType(std::string_view key, std::string_view expected) {
  return {"malformed request: " + inQuotes(key) + " must be " + std::string(expected)};
}

const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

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
  const json* out = member(object, contract::keyOut);
  if (out == nullptr) return RequestError{"malformed request: capture needs " + inQuotes(contract::keyOut)};
  if (!out->is_string()) return wrongType(contract::keyOut, "a string");
  capture.out = out->get<std::string>();
  if (capture.out.empty() || capture.out.front() != '/') {
    return RequestError{"malformed request: " + inQuotes(contract::keyOut) + " must be an absolute path"};
  }
  if (capture.out.find('\0') != std::string::npos) {
    return RequestError{"malformed request: " + inQuotes(contract::keyOut) + " contains a NUL character"};
  }
  return capture;
}

}  // namespace

Request parseRequest(std::string_view text) {
  const std::optional<json> object = platform::parseJsonObject(text);
  if (!object) return RequestError{"malformed request: not a JSON object"};
  const json* command = member(*object, contract::keyCommand);
  if (command == nullptr) return RequestError{"malformed request: no " + inQuotes(contract::keyCommand)};
  if (!command->is_string()) return wrongType(contract::keyCommand, "a string");
  const auto& name = command->get_ref<const std::string&>();
  if (name == contract::commandList) return ListRequest{};
  if (name == contract::commandCapture) return parseCapture(*object);
  return RequestError{"unknown command " + inQuotes(name)};
}

json failureResponse(std::string_view message) {
  return json{{std::string(contract::keyOk), false}, {std::string(contract::keyError), std::string(message)}};
}

json answerRequest(const Request& request, DesktopSession& session) {
  if (const auto* error = std::get_if<RequestError>(&request)) return failureResponse(error->message);
  std::string openError;
  Desktop* desktop = session.acquire(openError);
  if (desktop == nullptr) return failureResponse(openError);
  json response;
  try {
    response = std::holds_alternative<ListRequest>(request) ? desktop->listWindows()
                                                            : desktop->capture(std::get<CaptureRequest>(request));
  } catch (const std::exception& exception) {  // e.g. no memory for a huge frame: that request fails, not the daemon
    response = failureResponse(std::string(requestName(request)) + " failed: " + exception.what());
  }
  session.checkAfterFailure(response);
  return response;
}

std::string_view requestName(const Request& request) {
  if (std::holds_alternative<ListRequest>(request)) return contract::commandList;
  if (std::holds_alternative<CaptureRequest>(request)) return contract::commandCapture;
  return "invalid";
}

}  // namespace companion
