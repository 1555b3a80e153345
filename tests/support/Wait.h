#pragma once
// Waiting in a test for what another process (a server, a compositor, a
// window manager) brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Checks the condition every few milliseconds; false when it still fails once `timeout` has passed.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
