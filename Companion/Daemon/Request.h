#pragma once
// What one request file asks for, and the response it gets.

#include "Companion/Desktop/Desktop.h"

#include "Companion/Daemon/Response.h"

#include <cstdint>
#include <map>
#include <optional>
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

// The request's "session" member: environment variable → value, as the
// tool's environment has it. Outside input, checked before use.
using SessionVariables = std::map<std::string, std::string>;

// What a request file asks, and on which desktop session: none named means
// the companion's own.
struct SessionRequest {
  Request request;
  std::optional<SessionVariables> session = {};
};

// Reads the request file's text; every flaw becomes a RequestError with a
// message that says what is wrong.
SessionRequest parseSessionRequest(std::string_view text);
inline Request parseRequest(std::string_view text) { return parseSessionRequest(text).request; }

// Carries out requests on the desktop (opened when first needed). A list
// answered for the same version of the desktop's windows is not rendered
// again: its prepared response is handed out as it is.
class Answerer {
 public:
  explicit Answerer(DesktopSession& session) : session_(session) {}

  // Never throws. The response stays valid until the next call.
  const Response& answer(const Request& request);
  // Renders the list of an open desktop ahead of the next request, when its
  // windows have changed since; never opens a desktop. Never throws.
  void prepareList();

 private:
  const Response& list(Desktop& desktop);
  Response capture(Desktop& desktop, const CaptureRequest& request);

  DesktopSession& session_;
  struct Listed {
    std::uint64_t desktopGeneration;
    std::uint64_t version;
    Response response;
  };
  std::optional<Listed> listed_;
  Response answered_;  // any other answer
};

// The command's name for the log ("list", "capture", "invalid").
std::string_view requestName(const Request& request);

}  // namespace companion
