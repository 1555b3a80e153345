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

platform::Result<LockResult> lockInstance(const std::string& directory, platform::FileDescriptor& lock) {
  platform::FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return platform::failure("cannot open " + directory + ": " + std::strerror(errno));
  const auto deadline = platform::Deadline::after(probeOutlasted);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      if (deadline.passed()) return LockResult::heldByAnother;
      std::this_thread::sleep_for(retryInterval);
      continue;
    }
    return platform::failure("cannot lock " + directory + ": " + std::strerror(errno));
  }
  lock = std::move(file);
  return LockResult::acquired;
}

}  // namespace companion
