#pragma once
// The daemon's timers: one list whose earliest deadline bounds the poll
// loop's wait, and whose due timers the loop fires after each wake-up.

#include "Platform/Deadline.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace companion {

class TimerSet {
 public:
  // Names one added timer; never used again once it fired or was cancelled.
  using Id = std::uint64_t;
  // No timer has this id: what a timer not set yet holds.
  static constexpr Id none = 0;

  // Runs `action` once, at the first fireDue() from `when` on.
  Id add(platform::Deadline when, std::function<void()> action);
  // Forgets the timer; nothing happens when it has fired already or is `none`.
  void cancel(Id id);
  // `id` cancelled and the action added again for `when`: a timer put off.
  void reset(Id& id, platform::Deadline when, std::function<void()> action);
  bool pending(Id id) const;

  // The earliest deadline of all timers, nullopt when none is set.
  std::optional<platform::Deadline> next() const;
  // A poll() timeout until next(), -1 when no timer is set.
  int pollMilliseconds() const;

  // Fires the timers due at `now`, the earliest first. Each leaves the set
  // before its action runs; an action may cancel a timer not fired yet, and
  // what it adds waits for a later call even when already due.
  void fireDue(platform::SteadyClock::time_point now = platform::SteadyClock::now());

 private:
  struct Timer {
    Id id;
    platform::Deadline when;
    std::function<void()> action;
  };
  std::vector<Timer> timers_;  // a handful: a list is quickest
  Id lastId_ = none;
};

}  // namespace companion
