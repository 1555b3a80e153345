#pragma once
// Taking termination signals at chosen points instead of at random ones.

#include "Platform/Deadline.h"

#include <csignal>
#include <initializer_list>
#include <optional>

namespace platform {

// While it lives, the given signals are blocked, so that they wait until the
// holder takes them with sleep() or pending() and can clean up before it
// ends. Signals that were ignored or blocked when it was made are left alone
// (a program started under nohup keeps ignoring SIGHUP). Its end restores
// the previous mask; a held signal not taken by then is delivered as usual.
class HeldSignals {
 public:
  explicit HeldSignals(std::initializer_list<int> signals);
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

  // Sleeps for `timeout`, or less when a held signal arrives: then returns it.
  std::optional<int> sleep(SteadyClock::duration timeout);

  // Takes a held signal that has already arrived, without waiting.
  std::optional<int> pending();

 private:
  sigset_t held_{};
  sigset_t previous_{};
};

}  // namespace platform
