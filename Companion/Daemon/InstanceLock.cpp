#include "Companion/Daemon/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace companion {

platform::Result<LockResult> lockInstance(const std::string& directory, platform::FileDescriptor& lock) {
  platform::FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return platform::failure("cannot open " + directory + ": " + std::strerror(errno));
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockResult::heldByAnother;
    return platform::failure("cannot lock " + directory + ": " + std::strerror(errno));
  }
  lock = std::move(file);
  return LockResult::acquired;
}

}  // namespace companion
