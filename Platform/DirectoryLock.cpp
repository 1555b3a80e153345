/*
 * Asks for a shared lock without waiting and takes a refusal as the sign of an exclusive holder.
 * Shared locks go together, so a shared holder is not noticed.
 */
#include "Platform/DirectoryLock.h"

#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace platform {

bool directoryLocked(const std::string& directory) {
  const FileDescriptor file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return false;
  int result = 0;
  do {
    result = ::flock(file.get(), LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result != 0 && errno == EWOULDBLOCK;  // taken: closing the descriptor drops it again
}

}  // namespace platform
