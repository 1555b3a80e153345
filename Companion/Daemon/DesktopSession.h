#pragma once
// The daemon's one connection to the desktop: opened when a request first
// needs it, dropped when it breaks, and opened afresh for the next request.

#include "Companion/Desktop/Desktop.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace companion {

class Log;

class DesktopSession {
 public:
  using Opener = std::function<std::unique_ptr<Desktop>(std::string& error)>;

  DesktopSession(Opener opener, Log& log);

  // The open desktop, opening it first when needed; nullptr with `error` set
  // when that fails.
  Desktop* acquire(std::string& error);
  // The connection to poll, or -1 while none is open.
  int fileDescriptor() const;
  // Lets the desktop read its events; drops it once its connection has broken.
  void handleEvents();
  // After a failed response: the failure may have been the connection
  // breaking, which handleEvents() notices.
  void checkAfterFailure(const nlohmann::json& response);

 private:
  void drop(const char* why);

  Opener opener_;
  Log& log_;
  std::unique_ptr<Desktop> desktop_;
};

// Adds what a user has to do when no display is known, which for a daemon
// started by the session bus means the bus was never told the session's DISPLAY.
std::string withDisplayHint(std::string error);

}  // namespace companion
