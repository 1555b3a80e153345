#include "Platform/StandardError.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform {

void writeToStandardError(std::string_view bytes) {
  // A reader that went away must not turn the diagnostic into a SIGPIPE death;
  // the process ends right after this write, so the disposition does not linger.
  std::signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace platform
