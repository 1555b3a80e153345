#pragma once
// Bounds every wait on the X server. XCB waits for a reply, or for room to
// send, as long as the server takes; a server that stops answering (stopped,
// hung, swapped out) would hold the daemon, signals included. Work on the
// connection runs under a Guard: when it has not ended within the limit, the
// watchdog shuts the connection's socket down, which ends every wait inside
// XCB with a connection error, and remembers that it did. Guards may overlap
// (a grab whose replies are collected while the image is encoded) and may end
// on another thread than the one that began them; the limit runs from the
// first of overlapping guards.

#include "Companion/X11/XAuthority.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace companion {

// What a request fails with when the server did not answer in time.
inline constexpr const char* serverDidNotAnswer = "the X server did not answer";

// How long the X server may take for one request.
inline constexpr std::chrono::seconds serverAnswerTime{5};

class ServerWatchdog {
 public:
  explicit ServerWatchdog(xcb_connection_t* connection);
  ~ServerWatchdog();
  ServerWatchdog(const ServerWatchdog&) = delete;
  ServerWatchdog& operator=(const ServerWatchdog&) = delete;

  class Guard {
   public:
    explicit Guard(ServerWatchdog& watchdog) : watchdog_(watchdog) { watchdog_.arm(); }
    ~Guard() { watchdog_.disarm(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ServerWatchdog& watchdog_;
  };

  // Whether the watchdog has shut the connection down.
  bool fired() const;

 private:
  void arm();
  void disarm();
  void watch();

  const int socket_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<platform::Deadline> deadline_;
  unsigned guards_ = 0;
  bool fired_ = false;
  bool quitting_ = false;
  std::thread thread_;
};

// A connection from xcb_connect (its caller disconnects it) and the screen the display names.
struct ServerConnection {
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};

// xcb_connect, bounded: connecting to a server that accepts and never sends
// its setup would otherwise wait without end. Fails when it took too long
// (the attempt is then left to end on its own); a connection that failed
// otherwise is returned, in its error state. Without credentials libxcb
// finds its own (XAUTHORITY, ~/.Xauthority); with empty ones it offers none.
platform::Result<ServerConnection> connectWithin(const std::string& display,
                                                 const std::optional<XCredentials>& credentials);

}  // namespace companion
