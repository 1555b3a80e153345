#include "Companion/Wayland/Kde/PipeReader.h"

#include "Platform/MonotonicClock.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace companion::kde {

PipeRead readExactly(int fd, std::size_t size, std::vector<std::uint8_t>& bytes, double deadline) {
  bytes.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, bytes.data() + filled, size - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return PipeRead::endedEarly;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return PipeRead::failed;
    const double remaining = deadline - platform::monotonicSeconds();
    if (remaining <= 0) return PipeRead::timedOut;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::ceil(remaining * 1000)));
    if (ready < 0 && errno != EINTR) return PipeRead::failed;
  }
  return PipeRead::complete;
}

}  // namespace companion::kde
