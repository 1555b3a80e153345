#pragma once
// A clock for deadlines and intervals that no change of the system time moves.

namespace platform {

// Seconds since an arbitrary fixed point (CLOCK_MONOTONIC); only differences
// mean anything. A reading for measuring; waits take a platform::Deadline.
double monotonicSeconds();

}  // namespace platform
