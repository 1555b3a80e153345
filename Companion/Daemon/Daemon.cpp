#include "Companion/Daemon/Daemon.h"

#include "Companion/Daemon/BusListener.h"
#include "Companion/Daemon/Exchange.h"
#include "Companion/Daemon/ExchangeWatch.h"
#include "Companion/Daemon/IdleRelease.h"
#include "Companion/Daemon/InstanceLock.h"
#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/SignalEvents.h"
#include "Contract/Contract.h"
#include "Platform/DataDirectory.h"
#include "Platform/MonotonicClock.h"
#include "Platform/TrustedDirectory.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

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
  int timeoutMilliseconds() const { return due_ ? platform::pollMillisecondsUntil(*due_) : -1; }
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
  // Run by a systemd unit: the journal keeps the log, and journalctl reads it.
  if (isJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))) return Log::toJournal();
  const auto state = platform::userStateDirectory();
  if (!state) return Log();
  const std::string directory = *state + "/" + std::string(contract::appName);
  if (!platform::makePrivateDirectories(directory)) return Log();
  return Log(directory + "/" + std::string(contract::appName) + ".log");
}

// Another user who can put files into the exchange directory, or move it away
// and put one of theirs in its place, could have us write a capture over any
// file of ours.
std::optional<std::string> makeExchangeDirectory(Log& log) {
  const auto data = platform::userDataDirectory();
  if (!data) {
    log.write("cannot find the user's data directory: neither XDG_DATA_HOME nor a home directory is known");
    return std::nullopt;
  }
  std::string directory = contract::exchangeDirectoryIn(*data);
  if (auto made = platform::makeTrustedDirectory(*data, directory, contract::exchangeDirectoryNoun); !made) {
    log.write(made.error().message);
    return std::nullopt;
  }
  return directory;
}

// How often files nobody reads any more are looked for.
constexpr double sweepIntervalSeconds = 30.0;
// While the exchange directory cannot be made (a file in its place), how often it is tried again.
constexpr double directoryRetrySeconds = 1.0;
// A bus that failed is tried again after this long, doubling up to the maximum.
constexpr double firstBusRetrySeconds = 5.0;
constexpr double maxBusRetrySeconds = 60.0;

class Loop {
 public:
  Loop(Log& log, Exchange& exchange, Sessions& sessions, SignalEvents& signals, ExchangeWatch& watch,
       platform::FileDescriptor& lock)
      : log_(log),
        exchange_(exchange),
        sessions_(sessions),
        desktop_(sessions.own()),
        signals_(signals),
        watch_(watch),
        lock_(lock),
        bus_([this](const std::optional<std::string>& id) { onAnnouncement(id); }) {
    desktop_.onUnavailable([this] { handOver(); });
  }

  // Serves the directory at once; the bus joins when it answers.
  void run() {
    if (!stopping_) connectBus();  // unless a waiting request already found no desktop
    nextSweep_ = platform::monotonicSeconds() + sweepIntervalSeconds;
    std::vector<pollfd> fds;
    while (!stopping_) {
      prepare(fds);
      const int ready = ::poll(fds.data(), fds.size(), timeoutMilliseconds());
      if (ready < 0 && errno != EINTR) {
        log_.write(std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      dispatch(fds);
      onTimers();
      sessions_.closeIdle(platform::monotonicSeconds());
      if (prepareList_.passed()) exchange_.prepareList();
      if (idle_.due(platform::monotonicSeconds())) releaseMemory();
    }
    if (handedOver_) exchange_.serveWaiting();  // the tools waiting now get the reason, not a timeout
  }

 private:
  // The fixed slots; the named sessions' desktops follow.
  enum Slot { signalSlot, watchSlot, busSlot, desktopSlot, namedSlots };

  void onAnnouncement(const std::optional<std::string>& id) {
    served();
    if (!id) {
      log_.write("ignored an announcement without an \"id\" string");
    } else if (exchange_.serve(*id) == Exchange::Outcome::invalidId) {
      log_.write("ignored an announcement whose id is not a request id: " + *id);
    }
  }

  void prepare(std::vector<pollfd>& fds) const {
    // A negative fd is skipped by poll.
    fds.assign({{signals_.fileDescriptor(), POLLIN, 0},
                {directoryLost_ ? -1 : watch_.fileDescriptor(), POLLIN, 0},
                {bus_.fileDescriptor(), bus_.events(), 0},
                {desktop_.fileDescriptor(), POLLIN, 0}});
    sessions_.addDescriptors(fds);
  }

  int timeoutMilliseconds() const {
    int wait = earlierTimeout(platform::pollMillisecondsUntil(nextSweep_), bus_.timeoutMilliseconds());
    wait = earlierTimeout(wait, prepareList_.timeoutMilliseconds());
    wait = earlierTimeout(wait, idle_.timeoutMilliseconds(platform::monotonicSeconds()));
    wait = earlierTimeout(wait, sessions_.timeoutMilliseconds(platform::monotonicSeconds()));
    if (!bus_.open() && busRetryAt_) wait = earlierTimeout(wait, platform::pollMillisecondsUntil(*busRetryAt_));
    if (directoryLost_) wait = earlierTimeout(wait, platform::pollMillisecondsUntil(directoryRetryAt_));
    return wait;
  }

  void dispatch(const std::vector<pollfd>& fds) {
    if (fds[signalSlot].revents) onSignals();
    if (stopping_) return;
    if (fds[watchSlot].revents) onDirectory();
    if (bus_.open()) onBus();  // also when its timeout has passed
    if (fds[desktopSlot].revents) {
      desktop_.handleEvents();
      prepareList_.setIn(listSettlesSeconds);
    }
    const bool namedEvents =
        std::any_of(fds.begin() + namedSlots, fds.end(), [](const pollfd& fd) { return fd.revents != 0; });
    if (namedEvents) {
      sessions_.handleEvents(fds.data() + namedSlots, fds.size() - namedSlots);
      prepareList_.setIn(listSettlesSeconds);
    }
  }

  // A request may have left events read but not yet looked at (a capture
  // looks at the windows too).
  void served() {
    idle_.requestServed(platform::monotonicSeconds());
    prepareList_.setIn(listSettlesSeconds);
  }

  void onTimers() {
    const double now = platform::monotonicSeconds();
    if (now >= nextSweep_) {
      exchange_.sweep();
      nextSweep_ = now + sweepIntervalSeconds;
    }
    if (directoryLost_ && now >= directoryRetryAt_) recoverDirectory();
    if (!stopping_ && !bus_.open() && busRetryAt_ && now >= *busRetryAt_) connectBus();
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
    sessions_.releaseMemory();
    ::malloc_trim(0);
  }

  void onDirectory() {
    ExchangeWatch::Events events = watch_.read();
    if (!events.requestIds.empty() || events.lost || events.missedSome) served();
    for (const std::string& id : events.requestIds) exchange_.serve(id);
    if (events.lost) {
      log_.write("the exchange directory went away; creating it again");
      directoryLost_ = true;
      directoryProblem_.clear();
      recoverDirectory();
    } else if (events.missedSome) {
      exchange_.serveWaiting();
    }
  }

  // Makes the exchange directory again, with the instance lock on it, so that
  // the next tool finds its companion listening. While something stands in
  // its way (a file in its place), it is tried again every second.
  void recoverDirectory() {
    const std::string& directory = exchange_.directory();
    const std::string data = platform::userDataDirectory().value_or("");  // where it was made at the start
    std::string problem;
    if (auto trusted = platform::checkTrustedDirectory(data, directory, contract::exchangeDirectoryNoun); !trusted) {
      log_.write(trusted.error().message);
      stopping_ = true;
      return;
    }
    if (auto made = platform::makeTrustedDirectory(data, directory, contract::exchangeDirectoryNoun); !made) {
      problem = made.error().message;
    } else {
      switch (lockInstance(directory, lock_, problem)) {
        case LockResult::acquired: break;
        case LockResult::heldByAnother:
          log_.write("another instance now serves " + directory + "; stopping");
          stopping_ = true;
          return;
        case LockResult::failed: break;
      }
      if (problem.empty()) watch_.start(directory, problem);
    }
    if (!problem.empty()) {
      if (problem != directoryProblem_) log_.write(problem + "; trying again every second");
      directoryProblem_ = problem;
      directoryRetryAt_ = platform::monotonicSeconds() + directoryRetrySeconds;
      return;
    }
    if (!directoryProblem_.empty()) log_.write("serving " + directory + " again");
    directoryLost_ = false;
    exchange_.serveWaiting();
  }

  void connectBus() {
    busRetryAt_.reset();
    if (std::string detail; !bus_.connect(detail))
      busFailed(detail, "; requests arrive through the exchange directory only");
  }

  void onBus() {
    std::string detail;
    switch (bus_.process(detail)) {
      case BusListener::Event::none: break;
      case BusListener::Event::listening:
        log_.write("listening on the session bus");
        everListened_ = true;
        busProblem_.clear();
        busRetryDelay_ = firstBusRetrySeconds;
        break;
      case BusListener::Event::nameTaken:
        if (!everListened_) {
          log_.write(detail + "; another instance runs");
          stopping_ = true;
          break;
        }
        busFailed(detail, "; requests still arrive through the exchange directory");
        break;
      case BusListener::Event::failed:
        busFailed(detail, "; requests still arrive through the exchange directory");
        break;
    }
  }

  void busFailed(const std::string& detail, const char* consequence) {
    if (detail != busProblem_) log_.write(detail + consequence);
    busProblem_ = detail;
    busRetryAt_ = platform::monotonicSeconds() + busRetryDelay_;
    busRetryDelay_ = std::min(busRetryDelay_ * 2, maxBusRetrySeconds);
  }

  // This daemon cannot reach a desktop: it stops counting as the user's
  // companion (lock and bus name go) before the request is answered, so
  // that the tool that reads the answer, or the next one, starts a fresh one.
  void handOver() {
    if (handedOver_) return;
    handedOver_ = true;
    ::prctl(PR_SET_NAME, (std::string(contract::appName) + "-ending").c_str());
    bus_.close();
    lock_.reset();
    log_.write("the desktop cannot be opened; leaving the next request to a new companion");
    stopping_ = true;
  }

  Log& log_;
  Exchange& exchange_;
  Sessions& sessions_;
  DesktopSession& desktop_;  // the daemon's own session
  SignalEvents& signals_;
  ExchangeWatch& watch_;
  platform::FileDescriptor& lock_;
  BusListener bus_;
  IdleRelease idle_;
  Deadline prepareList_;
  bool stopping_ = false;
  bool handedOver_ = false;
  double nextSweep_ = 0;
  bool directoryLost_ = false;
  double directoryRetryAt_ = 0;
  std::string directoryProblem_;
  bool everListened_ = false;
  std::optional<double> busRetryAt_;
  double busRetryDelay_ = firstBusRetrySeconds;
  std::string busProblem_;
};

}  // namespace

int runDaemon(const DaemonOptions& options, DesktopOpeners openers) {
  // The name users see in ps and top, whatever started us. The tool goes by
  // the instance lock and the bus name instead: any program can take a name.
  ::prctl(PR_SET_NAME, std::string(contract::appName).c_str());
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

  DesktopSession desktop(std::move(openers.own), log);
  Sessions sessions(desktop, std::move(openers.ownName), std::move(openers.named), log);
  Exchange exchange(*directory, sessions, log);
  exchange.stopServingWhen([&signals] { return signals.stopPending(); });
  Loop loop(log, exchange, sessions, signals, watch, lock);
  log.write("started (pid " + std::to_string(::getpid()) + "), serving " + *directory);
  exchange.sweep();
  exchange.serveWaiting();
  loop.run();
  log.write("stopped");
  return 0;
}

}  // namespace companion
