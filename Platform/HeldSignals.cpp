#include "Platform/HeldSignals.h"

#include "Platform/MonotonicClock.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <pthread.h>

namespace platform {
namespace {

timespec durationOf(double seconds) {
  timespec duration{};
  if (seconds <= 0) return duration;
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  duration.tv_sec = static_cast<time_t>(whole);
  duration.tv_nsec = static_cast<long>(fraction * 1e9);
  return duration;
}

}  // namespace

HeldSignals::HeldSignals(std::initializer_list<int> signals) {
  ::sigemptyset(&held_);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &previous_);
  for (const int signal : signals) {
    struct sigaction action {};
    const bool ignored = ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
    if (!ignored && ::sigismember(&previous_, signal) == 0) ::sigaddset(&held_, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &held_, nullptr);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

std::optional<int> HeldSignals::sleep(double seconds) {
  const double end = monotonicSeconds() + seconds;
  for (;;) {
    const double remaining = end - monotonicSeconds();
    if (remaining <= 0) return std::nullopt;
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
