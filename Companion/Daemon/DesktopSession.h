#pragma once
// The daemon's one connection to the desktop: opened when a request first
// needs it, dropped when it breaks, and opened afresh for the next request.

#include "Companion/Desktop/Desktop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace companion {

class Log;

class DesktopSession {
 public:
  using Opener = std::function<OpenedDesktop()>;

  // `name` is empty for the daemon's own session, else the session a tool
  // named (its log lines carry it, and its errors need no hint about the
  // daemon's environment).
  DesktopSession(Opener opener, Log& log, std::string name = {});

  // Called when the desktop cannot be opened, before the request that wanted
  // it is answered. The daemon then hands over to a fresh companion: one
  // started later, from the environment of a tool that needs it, may find a
  // display where this one cannot (the session it was started in has ended,
  // or it was started with none).
  void onUnavailable(std::function<void()> handOver) { onUnavailable_ = std::move(handOver); }

  // The open desktop, opening it first when needed, or why it cannot be opened.
  platform::Result<Desktop*> acquire();
  // The open desktop, or nullptr: never opens one.
  Desktop* current() const { return desktop_.get(); }
  // The connection to poll, or -1 while none is open.
  int fileDescriptor() const;
  // Lets the desktop read its events; drops it once its connection has broken.
  void handleEvents();
  // Has the open desktop free what it keeps for quick captures.
  void releaseMemory();
  // Grows with every desktop opened, so that what was derived from one is
  // never taken for another's.
  std::uint64_t generation() const { return generation_; }

 private:
  void drop(const char* why);
  std::string logPrefix() const;

  Opener opener_;
  std::function<void()> onUnavailable_;
  Log& log_;
  std::string name_;
  std::unique_ptr<Desktop> desktop_;
  std::uint64_t generation_ = 0;
};

// Adds what a user has to do when no display is known, which for a daemon
// started by the session bus means the bus was never told the session's display.
std::string withDisplayHint(std::string error);

}  // namespace companion
