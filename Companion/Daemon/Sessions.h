#pragma once
// The desktops the daemon serves: the session it runs in, for requests that
// name none, and each session a tool names, opened on its first request,
// kept while used and closed once idle. A session that cannot be served is
// refused; its requests never reach another session's desktop.

#include "Companion/Daemon/DesktopSession.h"
#include "Companion/Daemon/Request.h"
#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pollfd;

namespace companion {

class Log;

// A session a request names, once checked: what tells it from the others
// (also in the log and in messages), and how its desktop is opened.
struct NamedSession {
  std::string name;
  DesktopSession::Opener open;
};
using SessionResolver = std::function<platform::Result<NamedSession>(const SessionVariables&)>;

class Sessions {
 public:
  // A named session's desktop is closed after this long without a request.
  static constexpr std::chrono::seconds closedAfterIdle{60};

  // `ownName` is the name the daemon's own session would have if a tool
  // named it (empty when it has no display): such requests share its desktop.
  Sessions(DesktopSession& own, std::string ownName, SessionResolver resolve, Log& log);

  // The answerer for the session a request names (the daemon's own for
  // none), or why that session is refused.
  platform::Result<Answerer*> answererFor(const std::optional<SessionVariables>& session,
                                          platform::SteadyClock::time_point now);

  DesktopSession& own() { return own_; }
  // The open named desktops' connections to poll, after whatever is in `fds`;
  // handleEvents takes the same entries back once polled.
  void addDescriptors(std::vector<pollfd>& fds);
  void handleEvents(const pollfd* polled, std::size_t count);
  // Renders each open desktop's list ahead of the next request.
  void prepareLists();
  void releaseMemory();
  // When the next named session falls idle, nullopt for none.
  std::optional<platform::Deadline> nextIdleClose() const;
  void closeIdle(platform::SteadyClock::time_point now);
  std::size_t namedCount() const { return named_.size(); }

 private:
  struct Named {
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<Answerer> answerer;
    platform::SteadyClock::time_point lastUsed;
  };

  DesktopSession& own_;
  Answerer ownAnswerer_;
  std::string ownName_;
  SessionResolver resolve_;
  Log& log_;
  std::map<std::string, Named> named_;
  std::vector<std::string> polled_;  // names, in the order of addDescriptors
};

}  // namespace companion
