#include "Companion/Daemon/InstanceLock.h"

#include "Platform/Deadline.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace companion {
namespace {

// A tool that asks whether a companion runs holds a shared lock for a few
// microseconds; only a lock held longer than this is another instance's.
constexpr auto probeOutlasted = std::chrono::milliseconds(200);
constexpr auto retryInterval = std::chrono::milliseconds(2);

}  // namespace

LockResult lockInstance(const std::string& directory, platform::FileDescriptor& lock, std::string& error) {
  platform::FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    error = "cannot open " + directory + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  const auto deadline = platform::Deadline::after(probeOutlasted);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      if (deadline.passed()) return LockResult::heldByAnother;
      std::this_thread::sleep_for(retryInterval);
      continue;
    }
    error = "cannot lock " + directory + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  lock = std::move(file);
  return LockResult::acquired;
}

}  // namespace companion
