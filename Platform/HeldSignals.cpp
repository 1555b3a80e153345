/*
 * Blocks a set of signals for the calling thread, so that they wait to be collected by sleep() or
 * pending() instead of interrupting the work. Collecting a signal consumes it. The destructor
 * restores the earlier mask, and a held signal still pending then takes its normal effect. Since
 * the mask belongs to a thread, the object must be destroyed on the thread that made it.
 */
#include "Platform/HeldSignals.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <pthread.h>

namespace platform {
namespace {

// Flooring keeps the nanoseconds within 0 to 999999999: 1.5 s gives {1, 500000000}.
timespec durationOf(SteadyClock::duration left) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

HeldSignals::HeldSignals(std::initializer_list<int> signals) {
  ::sigemptyset(&held_);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &previous_);
  for (const int signal : signals) {
    struct sigaction action {};
    const bool ignored = ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
    // Signals that are ignored or were already blocked are left out, so they are not reported
    // here.
    if (!ignored && ::sigismember(&previous_, signal) == 0) ::sigaddset(&held_, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &held_, nullptr);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

std::optional<int> HeldSignals::sleep(SteadyClock::duration timeout) {
  // Fixed once, so interruptions by other signals' handlers do not lengthen the wait. A timeout of
  // zero or less returns without looking for signals; pending() does that.
  const Deadline end = Deadline::after(timeout);
  for (;;) {
    const SteadyClock::duration remaining = end.remaining();
    if (remaining <= SteadyClock::duration::zero()) return std::nullopt;
    const timespec duration = durationOf(remaining);
    const int signal = ::sigtimedwait(&held_, nullptr, &duration);
    if (signal > 0) return signal;
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

std::optional<int> HeldSignals::pending() {
  const timespec now{};
  const int signal = ::sigtimedwait(&held_, nullptr, &now);
  if (signal > 0) return signal;
  return std::nullopt;
}

}  // namespace platform
