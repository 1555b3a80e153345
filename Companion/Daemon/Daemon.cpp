#include "Companion/Daemon/Daemon.h"

#include "Companion/Daemon/BusListener.h"
#include "Companion/Daemon/Exchange.h"
#include "Companion/Daemon/ExchangeWatch.h"
#include "Companion/Daemon/IdleRelease.h"
#include "Companion/Daemon/InstanceLock.h"
#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/SignalEvents.h"
#include "Platform/DataDirectory.h"
#include "Platform/MonotonicClock.h"
#include "Contract/Contract.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace companion {
namespace {

constexpr int exitSetupFailed = 1;
// Changes come in bursts (a window mapped, framed and placed; a window
// dragged): the list is made afresh once they have paused this long, so that
// the next request finds its answer ready.
constexpr double listSettlesSeconds = 0.025;

// A moment at which something is due, or none.
class Deadline {
 public:
  void setIn(double seconds) { due_ = platform::monotonicSeconds() + seconds; }
  int timeoutMilliseconds() const {
    if (!due_) return -1;
    const double left = (*due_ - platform::monotonicSeconds()) * 1000.0;
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
  }
  // True once it has come, then false until set again.
  bool passed() {
    if (!due_ || platform::monotonicSeconds() < *due_) return false;
    due_.reset();
    return true;
  }

 private:
  std::optional<double> due_;
};

Log openLog(const DaemonOptions& options) {
  if (options.foreground) return Log();
  const auto state = platform::userStateDirectory();
  if (!state) return Log();
  const std::string directory = *state + "/" + std::string(contract::appName);
  if (!platform::makePrivateDirectories(directory)) return Log();
  return Log(directory + "/" + std::string(contract::appName) + ".log");
}

std::optional<std::string> makeExchangeDirectory(Log& log) {
  const auto data = platform::userDataDirectory();
  if (!data) {
    log.write("cannot find the user's data directory: neither XDG_DATA_HOME nor a home directory is known");
    return std::nullopt;
  }
  std::string directory = contract::exchangeDirectoryIn(*data);
  if (!platform::makePrivateDirectories(directory)) {
    log.write("cannot create the exchange directory " + directory + ": " + std::strerror(errno));
    return std::nullopt;
  }
  return directory;
}

class Loop {
 public:
  Loop(Log& log, Exchange& exchange, DesktopSession& desktop, SignalEvents& signals, ExchangeWatch& watch,
       BusListener& bus, platform::FileDescriptor& lock)
      : log_(log), exchange_(exchange), desktop_(desktop), signals_(signals), watch_(watch), bus_(bus), lock_(lock) {}

  void run() {
    while (!stopping_) {
      pollfd fds[4] = {};
      const nfds_t count = prepare(fds);
      const int timeout =
          earlierTimeout(earlierTimeout(bus_.timeoutMilliseconds(), prepareList_.timeoutMilliseconds()),
                         idle_.timeoutMilliseconds(platform::monotonicSeconds()));
      const int ready = ::poll(fds, count, timeout);
      if (ready < 0 && errno != EINTR) {
        log_.write(std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      dispatch(fds);
      if (prepareList_.passed()) exchange_.prepareList();
      if (idle_.due(platform::monotonicSeconds())) releaseMemory();
    }
  }

  void onAnnouncement(const std::optional<std::string>& id) {
    served();
    if (!id) {
      log_.write("ignored an announcement without an \"id\" string");
    } else if (exchange_.serve(*id) == Exchange::Outcome::invalidId) {
      log_.write("ignored an announcement whose id is not a request id: " + *id);
    }
  }

 private:
  enum Slot { signalSlot, watchSlot, busSlot, desktopSlot };

  nfds_t prepare(pollfd* fds) const {
    fds[signalSlot] = {signals_.fileDescriptor(), POLLIN, 0};
    fds[watchSlot] = {watch_.fileDescriptor(), POLLIN, 0};
    fds[busSlot] = {bus_.fileDescriptor(), bus_.events(), 0};
    fds[desktopSlot] = {desktop_.fileDescriptor(), POLLIN, 0};  // a negative fd is skipped by poll
    return 4;
  }

  void dispatch(const pollfd* fds) {
    if (fds[signalSlot].revents) onSignals();
    if (fds[watchSlot].revents) onDirectory();
    if (bus_.listening()) {  // also when its timeout has passed
      if (std::string detail; !bus_.process(detail)) {
        log_.write(detail + "; requests still arrive through the exchange directory");
      }
    }
    if (fds[desktopSlot].revents) {
      desktop_.handleEvents();
      prepareList_.setIn(listSettlesSeconds);
    }
  }

  // A request may have left events read but not yet looked at (a capture
  // looks at the windows too).
  void served() {
    idle_.requestServed(platform::monotonicSeconds());
    prepareList_.setIn(listSettlesSeconds);
  }

  void onSignals() {
    for (const int number : signals_.read()) {
      if (number == SIGHUP) {
        log_.reopen();
        log_.write("log reopened");
      } else {
        log_.write(std::string("stopping on SIG") + sigabbrev_np(number));
        stopping_ = true;
      }
    }
  }

  // What made the last captures quick is not worth its memory once they stop.
  void releaseMemory() {
    desktop_.releaseMemory();
    ::malloc_trim(0);
  }

  void onDirectory() {
    ExchangeWatch::Events events = watch_.read();
    if (!events.requestIds.empty() || events.lost || events.missedSome) served();
    for (const std::string& id : events.requestIds) exchange_.serve(id);
    if (events.lost) rewatch();
    if (events.lost || events.missedSome) exchange_.serveWaiting();
  }

  // The exchange directory was removed or moved away: make it again, with
  // the instance lock in it, so that the next tool finds its companion listening.
  void rewatch() {
    const std::string& directory = exchange_.directory();
    log_.write("the exchange directory went away; creating it again");
    std::string error;
    if (!platform::makePrivateDirectories(directory)) {
      log_.write("cannot create the exchange directory " + directory + ": " + std::strerror(errno) + "; stopping");
      stopping_ = true;
      return;
    }
    switch (lockInstance(directory, lock_, error)) {
      case LockResult::acquired: break;
      case LockResult::heldByAnother:
        log_.write("another instance now serves " + directory + "; stopping");
        stopping_ = true;
        return;
      case LockResult::failed: log_.write(error); break;
    }
    if (!watch_.start(directory, error)) {
      log_.write(error + "; stopping");
      stopping_ = true;
    }
  }

  Log& log_;
  Exchange& exchange_;
  DesktopSession& desktop_;
  SignalEvents& signals_;
  ExchangeWatch& watch_;
  BusListener& bus_;
  platform::FileDescriptor& lock_;
  IdleRelease idle_;
  Deadline prepareList_;
  bool stopping_ = false;
};

}  // namespace

int runDaemon(const DaemonOptions& options, DesktopSession::Opener openDesktop) {
  ::prctl(PR_SET_NAME, "Shotlux");  // how the tool recognises a running companion, whatever started it
  Log log = openLog(options);
  std::string error;
  SignalEvents signals;
  if (!signals.start(error)) {
    log.write(error);
    return exitSetupFailed;
  }
  const auto directory = makeExchangeDirectory(log);
  if (!directory) return exitSetupFailed;

  platform::FileDescriptor lock;
  switch (lockInstance(*directory, lock, error)) {
    case LockResult::acquired: break;
    case LockResult::heldByAnother: log.write("another instance already serves " + *directory); return 0;
    case LockResult::failed: log.write(error); return exitSetupFailed;
  }
  ExchangeWatch watch;
  if (!watch.start(*directory, error)) {
    log.write(error);
    return exitSetupFailed;
  }

  DesktopSession desktop(std::move(openDesktop), log);
  Exchange exchange(*directory, desktop, log);
  BusListener bus;
  Loop loop(log, exchange, desktop, signals, watch, bus, lock);
  switch (bus.start([&loop](const std::optional<std::string>& id) { loop.onAnnouncement(id); }, error)) {
    case BusListener::Start::listening: break;
    case BusListener::Start::nameTaken: log.write(error + "; another instance runs"); return 0;
    case BusListener::Start::noBus: log.write(error + "; requests arrive through the exchange directory only"); break;
  }
  log.write("started (pid " + std::to_string(::getpid()) + "), serving " + *directory +
            (bus.listening() ? " and the session bus" : ""));
  exchange.serveWaiting();
  loop.run();
  log.write("stopped");
  return 0;
}

}  // namespace companion
