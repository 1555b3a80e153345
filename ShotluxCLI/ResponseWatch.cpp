/*
 * Waits for one file name by polling an inotify descriptor and a cancellation descriptor against a
 * single deadline. The constructor sets up the directory watch, wait() loops over poll, and
 * sawFile() empties the event queue and looks for the name. Events for other names send the loop
 * back to poll with the time that is left.
 */
#include "ShotluxCLI/ResponseWatch.h"

#include "Platform/Deadline.h"

#include <poll.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace shotlux {

ResponseWatch::ResponseWatch(const std::string& directory, std::string fileName)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), fileName_(std::move(fileName)) {
  if (inotify_.valid() &&
      inotify_add_watch(inotify_.get(), directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_ONLYDIR) < 0) {
    inotify_.reset();
  }
}

// Takes every queued event; true when one names the file.
bool ResponseWatch::sawFile() {
  // Reads return whole events only, and one with a 255-byte name needs about 272 bytes, so it
  // fits.
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool seen = false;
  for (;;) {
    const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (length <= 0) return seen;  // EAGAIN once drained
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // Events about the directory itself carry no name and have a len of 0.
      if (event->len > 0 && fileName_ == event->name) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

ResponseWatch::Wake ResponseWatch::wait(platform::SteadyClock::duration timeout, int cancel) {
  const auto deadline = platform::Deadline::after(timeout);
  std::array<pollfd, 2> watched{pollfd{inotify_.get(), POLLIN, 0}, pollfd{cancel, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched.data(), watched.size(), deadline.pollMilliseconds());
    if (ready < 0 && errno != EINTR) return Wake::timeUp;  // nothing to wait on: the next read decides
    // Checked before the file, so a cancellation wins when both are ready.
    if (ready > 0 && watched[1].revents != 0) return Wake::cancelled;
    if (ready > 0 && watched[0].revents != 0) {
      if (sawFile()) return Wake::fileArrived;
      if ((watched[0].revents & POLLIN) == 0) watched[0].fd = -1;  // a broken watch: sleep out the rest
    }
    if (deadline.passed()) return Wake::timeUp;
  }
}

}  // namespace shotlux
