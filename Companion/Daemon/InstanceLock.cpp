#include "Companion/Daemon/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace companion {

LockResult lockInstance(const std::string& directory, platform::FileDescriptor& lock, std::string& error) {
  const std::string path = directory + "/" + instanceLockName;
  platform::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!file.valid()) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockResult::heldByAnother;
    error = "cannot lock " + path + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  lock = std::move(file);
  return LockResult::acquired;
}

}  // namespace companion
