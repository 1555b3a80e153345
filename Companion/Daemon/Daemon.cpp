#include "Companion/Daemon/Daemon.h"

#include "Companion/Daemon/BusListener.h"
#include "Companion/Daemon/Exchange.h"
#include "Companion/Daemon/ExchangeWatch.h"
#include "Companion/Daemon/InstanceLock.h"
#include "Companion/Daemon/Log.h"
#include "Companion/Daemon/SignalEvents.h"
#include "Companion/Daemon/TimerSet.h"
#include "Contract/Contract.h"
#include "Platform/DataDirectory.h"
#include "Platform/Deadline.h"
#include "Platform/TrustedDirectory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

using namespace std::chrono_literals;
using platform::Deadline;

constexpr int exitSetupFailed = 1;
// Changes come in bursts (a window mapped, framed and placed; a window
// dragged): the list is made afresh once they have paused this long, so that
// the next request finds its answer ready.
constexpr auto listSettlesAfter = 25ms;
// The memory kept for quick captures goes back once per spell this long without requests.
constexpr auto idleReleaseAfter = 30s;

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
platform::Result<std::string> makeExchangeDirectory() {
  const auto data = platform::userDataDirectory();
  if (!data) {
    return platform::failure(
        "cannot find the user's data directory: neither XDG_DATA_HOME nor a home directory is known");
  }
  std::string directory = contract::exchangeDirectoryIn(*data);
  TRY(platform::makeTrustedDirectory(*data, directory, contract::exchangeDirectoryNoun));
  return directory;
}

// How often files nobody reads any more are looked for.
constexpr auto sweepInterval = 30s;
// While the exchange directory cannot be made (a file in its place), how often it is tried again.
constexpr auto directoryRetryInterval = 1s;
// A bus that failed is tried again after this long, doubling up to the maximum.
constexpr std::chrono::seconds firstBusRetryDelay = 5s;
constexpr std::chrono::seconds maxBusRetryDelay = 60s;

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
    scheduleSweep();
    std::vector<pollfd> fds;
    while (!stopping_) {
      prepare(fds);
      const int ready = ::poll(fds.data(), fds.size(), pollMilliseconds());
      if (ready < 0 && errno != EINTR) {
        log_.write(std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      dispatch(fds);
      timers_.fireDue();
      scheduleIdleClose();  // a request or a broken connection may have moved it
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

  // Until the first timer, or what sd-bus needs by itself (a reply's timeout).
  int pollMilliseconds() const {
    std::optional<Deadline> next = timers_.next();
    if (const auto bus = bus_.nextDeadline()) next = next ? next->earliest(*bus) : *bus;
    return next ? next->pollMilliseconds() : -1;
  }

  // The named session to fall idle next is closed by a timer.
  void scheduleIdleClose() {
    const auto due = sessions_.nextIdleClose();
    if (!due) {
      timers_.cancel(idleClose_);
      idleClose_ = TimerSet::none;
      return;
    }
    if (timers_.pending(idleClose_) && idleCloseAt_ == *due) return;
    idleCloseAt_ = *due;
    timers_.reset(idleClose_, *due, [this] { sessions_.closeIdle(platform::SteadyClock::now()); });
  }

  // The desktops' events before the requests: a display that has gone in
  // the meantime is dropped first, so that its request opens it afresh and is
  // refused as a display that cannot be opened, not served on the dead connection.
  void dispatch(const std::vector<pollfd>& fds) {
    if (fds[signalSlot].revents) onSignals();
    if (stopping_) return;
    if (fds[desktopSlot].revents) {
      desktop_.handleEvents();
      prepareListSoon();
    }
    const bool namedEvents =
        std::any_of(fds.begin() + namedSlots, fds.end(), [](const pollfd& fd) { return fd.revents != 0; });
    if (namedEvents) {
      sessions_.handleEvents(fds.data() + namedSlots, fds.size() - namedSlots);
      prepareListSoon();
    }
    if (fds[watchSlot].revents) onDirectory();
    if (bus_.open()) onBus();  // also when its timeout has passed
  }

  // A request may have left events read but not yet looked at (a capture
  // looks at the windows too).
  void served() {
    timers_.reset(idleRelease_, Deadline::after(idleReleaseAfter), [this] { releaseMemory(); });
    prepareListSoon();
  }

  void prepareListSoon() {
    timers_.reset(prepareList_, Deadline::after(listSettlesAfter), [this] { exchange_.prepareList(); });
  }

  void scheduleSweep() {
    timers_.add(Deadline::after(sweepInterval), [this] {
      exchange_.sweep();
      scheduleSweep();
    });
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
    if (auto trusted = platform::checkTrustedDirectory(data, directory, contract::exchangeDirectoryNoun); !trusted) {
      log_.write(trusted.error().message);
      stopping_ = true;
      return;
    }
    const auto reopened = reopenDirectory(data, directory);
    if (reopened && *reopened == LockResult::heldByAnother) {
      log_.write("another instance now serves " + directory + "; stopping");
      stopping_ = true;
      return;
    }
    if (!reopened) {
      const std::string& problem = reopened.error().message;
      if (problem != directoryProblem_) log_.write(problem + "; trying again every second");
      directoryProblem_ = problem;
      timers_.reset(directoryRetry_, Deadline::after(directoryRetryInterval), [this] {
        if (directoryLost_) recoverDirectory();
      });
      return;
    }
    timers_.cancel(directoryRetry_);
    if (!directoryProblem_.empty()) log_.write("serving " + directory + " again");
    directoryLost_ = false;
    exchange_.serveWaiting();
  }

  // The exchange directory made, locked and watched again; or what stands in
  // the way of one of them.
  platform::Result<LockResult> reopenDirectory(const std::string& data, const std::string& directory) {
    TRY(platform::makeTrustedDirectory(data, directory, contract::exchangeDirectoryNoun));
    TRY_ASSIGN(const LockResult locked, lockInstance(directory, lock_));
    if (locked == LockResult::heldByAnother) return locked;
    TRY(watch_.start(directory));
    return LockResult::acquired;
  }

  void connectBus() {
    timers_.cancel(busRetry_);
    if (const auto connected = bus_.connect(); !connected)
      busFailed(connected.error().message, "; requests arrive through the exchange directory only");
  }

  void onBus() {
    const auto [event, detail] = bus_.process();
    switch (event) {
      case BusListener::Event::none: break;
      case BusListener::Event::listening:
        log_.write("listening on the session bus");
        everListened_ = true;
        busProblem_.clear();
        busRetryDelay_ = firstBusRetryDelay;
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
    timers_.reset(busRetry_, Deadline::after(busRetryDelay_), [this] {
      if (!stopping_ && !bus_.open()) connectBus();
    });
    busRetryDelay_ = std::min(busRetryDelay_ * 2, maxBusRetryDelay);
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
  TimerSet timers_;
  TimerSet::Id idleRelease_ = TimerSet::none;
  TimerSet::Id prepareList_ = TimerSet::none;
  TimerSet::Id directoryRetry_ = TimerSet::none;
  TimerSet::Id busRetry_ = TimerSet::none;
  TimerSet::Id idleClose_ = TimerSet::none;
  std::optional<Deadline> idleCloseAt_;  // when idleClose_ fires
  bool stopping_ = false;
  bool handedOver_ = false;
  bool directoryLost_ = false;
  std::string directoryProblem_;
  bool everListened_ = false;
  std::chrono::seconds busRetryDelay_ = firstBusRetryDelay;
  std::string busProblem_;
};

}  // namespace

int runDaemon(const DaemonOptions& options, DesktopOpeners openers) {
  // The name users see in ps and top, whatever started us. The tool goes by
  // the instance lock and the bus name instead: any program can take a name.
  ::prctl(PR_SET_NAME, std::string(contract::appName).c_str());
  Log log = openLog(options);
  SignalEvents signals;
  if (const auto started = signals.start(); !started) {
    log.write(started.error().message);
    return exitSetupFailed;
  }
  const auto directory = makeExchangeDirectory();
  if (!directory) {
    log.write(directory.error().message);
    return exitSetupFailed;
  }

  platform::FileDescriptor lock;
  const auto locked = lockInstance(*directory, lock);
  if (!locked) {
    log.write(locked.error().message);
    return exitSetupFailed;
  }
  if (*locked == LockResult::heldByAnother) {
    log.write("another instance already serves " + *directory);
    return 0;
  }
  ExchangeWatch watch;
  if (const auto watching = watch.start(*directory); !watching) {
    log.write(watching.error().message);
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
