#include "Companion/Daemon/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace companion {

LockResult lockInstance(const std::string& directory, platform::FileDescriptor& lock, std::string& error) {
  platform::FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    error = "cannot open " + directory + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockResult::heldByAnother;
    error = "cannot lock " + directory + ": " + std::strerror(errno);
    return LockResult::failed;
  }
  lock = std::move(file);
  return LockResult::acquired;
}

}  // namespace companion
