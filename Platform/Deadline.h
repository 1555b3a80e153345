#pragma once
// The one type every bounded wait takes: a moment on the monotonic clock,
// which no change of the system time moves. Durations are std::chrono ones.

#include <chrono>

namespace platform {

using SteadyClock = std::chrono::steady_clock;

class Deadline {
 public:
  // Any std::chrono duration, a fractional one rounded up to the clock's tick.
  template <class Rep, class Period>
  static Deadline after(std::chrono::duration<Rep, Period> timeout) {
    return Deadline(SteadyClock::now() + std::chrono::ceil<SteadyClock::duration>(timeout));
  }
  static Deadline at(SteadyClock::time_point when) { return Deadline(when); }

  SteadyClock::time_point when() const { return when_; }
  bool passed() const { return SteadyClock::now() >= when_; }
  // What is left, zero once passed.
  SteadyClock::duration remaining() const;
  // Whole milliseconds left, rounded up, 0 once passed and at most a
  // minute: a poll() timeout.
  int pollMilliseconds() const;
  // The same moment as a monotonicSeconds() reading.
  double monotonicSeconds() const;

  // The earlier of two deadlines.
  Deadline earliest(Deadline other) const { return other.when_ < when_ ? other : *this; }

  friend bool operator==(const Deadline&, const Deadline&) = default;
  friend auto operator<=>(const Deadline&, const Deadline&) = default;

 private:
  explicit Deadline(SteadyClock::time_point when) : when_(when) {}
  SteadyClock::time_point when_;
};

}  // namespace platform
