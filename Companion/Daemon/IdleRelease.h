#pragma once
// When the daemon gives back the memory it keeps for quick captures: once per
// spell of 30 seconds without requests.

namespace companion {

class IdleRelease {
 public:
  static constexpr double afterSeconds = 30;

  // A request was just served (times in seconds of a monotonic clock).
  void requestServed(double now);
  // How long the daemon's wait may last before the release is due, in
  // milliseconds: -1 when nothing is waiting to be released.
  int timeoutMilliseconds(double now) const;
  // True once the spell has lasted long enough, then false until the next request.
  bool due(double now);

 private:
  double lastRequest_ = 0;
  bool armed_ = false;  // something may be kept since the last release
};

// The earlier of two poll timeouts, either of which may be -1 (none).
int earlierTimeout(int first, int second);

}  // namespace companion
