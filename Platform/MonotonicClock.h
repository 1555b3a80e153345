#pragma once
// A clock for deadlines and intervals that no change of the system time moves.

namespace platform {

// Seconds since an arbitrary fixed point (CLOCK_MONOTONIC); only differences mean anything.
double monotonicSeconds();

// Whole milliseconds from now until `deadline` (a monotonicSeconds() reading),
// rounded up, 0 once it has passed and at most a minute: a poll() timeout.
int pollMillisecondsUntil(double deadline);

}  // namespace platform
