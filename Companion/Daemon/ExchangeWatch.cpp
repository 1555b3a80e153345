/*
 * Turns inotify events into request ids and two warnings, using one descriptor with a watch on the
 * directory and another on its parent. start() must succeed before read() is of use; read() then
 * drains the queue and sorts each event by the watch it came from.
 */
#include "Companion/Daemon/ExchangeWatch.h"

#include "Companion/Daemon/RequestId.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace companion {

platform::Result<> ExchangeWatch::start(const std::string& directory) {
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.valid()) {
    return platform::failure(std::string("cannot watch the exchange directory: ") + std::strerror(errno));
  }
  // Expects an absolute path without a trailing slash: "/run/cli" gives parent "/run" and name
  // "cli", and "/cli" gives parent "/".
  const size_t slash = directory.rfind('/');
  const std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
  name_ = directory.substr(slash + 1);
  directoryWatch_ = ::inotify_add_watch(inotify_.get(), directory.c_str(),
                                        IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF);
  parentWatch_ = ::inotify_add_watch(inotify_.get(), parent.c_str(),
                                     IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF);
  if (directoryWatch_ < 0 || parentWatch_ < 0) {
    // Saved first, since closing the descriptor may change errno.
    const int why = errno;
    inotify_.reset();
    return platform::failure("cannot watch " + directory + ": " + std::strerror(why));
  }
  return {};
}

ExchangeWatch::Events ExchangeWatch::read() {
  Events events;
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // An empty queue ends the loop here with EAGAIN, as the descriptor is non-blocking.
    if (got <= 0) break;
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Events vary in size: len counts the name with its padding, and is 0 without a name.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) events.missedSome = true;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) events.lost = true;
      const bool named = event->len > 0;
      if (event->wd == parentWatch_) {
        // The parent also reports its other entries, so the name must match.
        if (named && (event->mask & (IN_DELETE | IN_MOVED_FROM)) && name_ == event->name) events.lost = true;
      } else if (named && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE))) {
        if (auto id = requestIdOfFileName(event->name)) events.requestIds.push_back(std::move(*id));
      }
    }
  }
  return events;
}

}  // namespace companion
