/*
 * Repeats poll() with the time left until an event, an error or the deadline ends the wait.
 */
#include "Platform/DescriptorWait.h"

#include <poll.h>

#include <cerrno>

namespace platform {

DescriptorWait waitForDescriptor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, deadline.pollMilliseconds());
    if (ready > 0) {
      if ((watched.revents & POLLNVAL) == 0) return DescriptorWait::ready;
      // poll() flags a closed descriptor in revents and does not set errno for it.
      errno = EBADF;
      return DescriptorWait::failed;
    }
    if (ready < 0 && errno != EINTR) return DescriptorWait::failed;
    if (ready == 0 && deadline.passed()) return DescriptorWait::timedOut;
  }
}

}  // namespace platform
