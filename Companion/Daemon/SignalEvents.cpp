/*
 * Converts termination and hangup signals into numbers the poll loop can read from a descriptor.
 * start() must succeed before read() is useful, and should run before other threads exist, since
 * they inherit the blocked mask.
 */
#include "Companion/Daemon/SignalEvents.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace companion {

platform::Result<> SignalEvents::start() {
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing here uses them, and their default action would end the daemon.
  std::signal(SIGUSR1, SIG_IGN);
  std::signal(SIGUSR2, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, number);
  // Blocking comes first: an unblocked signal would take its default action instead of waiting for
  // the signalfd.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    return platform::failure(std::string("cannot block signals: ") + std::strerror(errno));
  }
  signals_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_.valid()) return platform::failure(std::string("cannot open a signalfd: ") + std::strerror(errno));
  return {};
}

std::vector<int> SignalEvents::read() {
  std::vector<int> numbers;
  signalfd_siginfo info{};
  while (true) {
    const ssize_t got = ::read(signals_.get(), &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    // An empty queue fails with EAGAIN and ends the loop, as does any other error.
    if (got != static_cast<ssize_t>(sizeof info)) break;
    numbers.push_back(static_cast<int>(info.ssi_signo));
  }
  return numbers;
}

// Looks without consuming, so read() still returns the signal later.
bool SignalEvents::stopPending() const {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

}  // namespace companion
