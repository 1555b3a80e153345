/*
 * Fills a buffer from a non-blocking pipe by reading until it is full and polling whenever the
 * pipe is empty, so a slow peer costs waiting time and not an error.
 */
#include "Companion/Wayland/Kde/PipeReader.h"

#include "Platform/DescriptorWait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace companion::kde {

PipeRead readExactly(int fd, std::size_t size, std::vector<std::uint8_t>& bytes, platform::Deadline deadline) {
  bytes.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, bytes.data() + filled, size - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    // Every write end is closed. `bytes` still has its full size here, so callers must go by the
    // result.
    if (got == 0) return PipeRead::endedEarly;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return PipeRead::failed;
    switch (platform::waitForDescriptor(fd, POLLIN, deadline)) {
      case platform::DescriptorWait::ready: break;
      case platform::DescriptorWait::timedOut: return PipeRead::timedOut;
      case platform::DescriptorWait::failed: return PipeRead::failed;
    }
  }
  return PipeRead::complete;
}

}  // namespace companion::kde
