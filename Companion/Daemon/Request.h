#pragma once
// What one request file asks for, and the response it gets.

#include "Companion/Desktop/Desktop.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace companion {

class DesktopSession;

struct ListRequest {};
struct RequestError {
  std::string message;
};
using Request = std::variant<ListRequest, CaptureRequest, RequestError>;

// Reads the request file's text; every flaw becomes a RequestError with a
// message that says what is wrong.
Request parseRequest(std::string_view text);

// {"ok":false,"error":message}
nlohmann::json failureResponse(std::string_view message);

// Carries out the request on the desktop (opened when first needed) and
// returns the whole response; never throws.
nlohmann::json answerRequest(const Request& request, DesktopSession& desktop);

// The command's name for the log ("list", "capture", "invalid").
std::string_view requestName(const Request& request);

}  // namespace companion
