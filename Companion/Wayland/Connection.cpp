/*
 * Drives one libwayland display connection with its blocking steps bounded by a deadline. Requests
 * queue in the client until a flush, and answers come back as events whose listeners run inside
 * the dispatch calls here. A blocking wait is a loop that dispatches, flushes, polls and reads
 * until a condition set by some listener holds; a roundtrip is that loop waiting for a sync
 * callback. The non-blocking variant takes in only what has already arrived.
 */
#include "Companion/Wayland/Connection.h"

#include "Platform/DescriptorWait.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace companion::wayland {
namespace {

// Waits for `events` on `fd`; false when the deadline passed first. A failed
// poll counts as ready: the read or flush that follows reports what broke.
bool waitFor(int fd, short events, Deadline deadline) {
  return platform::waitForDescriptor(fd, events, deadline) != platform::DescriptorWait::timedOut;
}

}  // namespace

platform::Result<std::unique_ptr<Connection>> Connection::open(const std::string& name) {
  // A null name lets libwayland choose: WAYLAND_DISPLAY, or wayland-0 when that is unset.
  wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    return platform::failure("cannot connect to the Wayland display " +
                             (name.empty() ? std::string("(default)") : name) + ": " + std::strerror(errno));
  }
  return std::unique_ptr<Connection>(new Connection(display, name));
}

Connection::~Connection() { wl_display_disconnect(display_); }

std::string Connection::brokenMessage() const {
  const int code = wl_display_get_error(display_);
  return "lost the connection to the Wayland display " + name_ +
         (code != 0 ? std::string(": ") + std::strerror(code) : "");
}

platform::Result<> Connection::flush(Deadline deadline) {
  while (wl_display_flush(display_) < 0) {
    // EAGAIN means the socket's buffer is full, so the rest can go once the compositor has read
    // some; other errors end the attempt.
    if (errno != EAGAIN) return platform::failure(brokenMessage());
    if (!waitFor(fileDescriptor(), POLLOUT, deadline)) {
      return platform::failure("the Wayland compositor takes no more requests (timed out)");
    }
  }
  return {};
}

platform::Result<> Connection::dispatchUntil(const std::function<bool()>& done, Deadline deadline) {
  for (;;) {
    // Checked before the condition, so a broken connection fails even when `done` already holds.
    if (broken()) return platform::failure(brokenMessage());
    if (done()) return {};
    // Events already queued are dispatched before reading more.
    if (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return platform::failure(brokenMessage());
      continue;
    }
    // Must come before the wait: the compositor cannot answer a request still queued on this side.
    if (auto flushed = flush(deadline); !flushed) {
      // A prepared read has to be either cancelled or carried out, or other readers of the display
      // would block.
      wl_display_cancel_read(display_);
      return flushed;
    }
    if (!waitFor(fileDescriptor(), POLLIN, deadline)) {
      wl_display_cancel_read(display_);
      return platform::failure("the Wayland compositor did not answer in time");
    }
    // Reading ends the prepared read even when it fails, so no cancel is needed here.
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
      return platform::failure(brokenMessage());
    }
  }
}

platform::Result<> Connection::roundtrip(Deadline deadline) {
  bool answered = false;
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  if (callback == nullptr) return platform::failure(brokenMessage());
  wl_callback_add_listener(callback, &listener, &answered);
  auto answer = dispatchUntil([&] { return answered; }, deadline);
  // Destroyed on failure too: the listener writes to `answered` on this stack frame, which a late
  // answer must not reach.
  wl_callback_destroy(callback);
  return answer;
}

bool Connection::dispatchPending() {
  if (broken()) return false;
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  pollfd entry{fileDescriptor(), POLLIN, 0};
  // A zero timeout only asks whether data is there now.
  if (::poll(&entry, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    wl_display_cancel_read(display_);
  }
  if (wl_display_dispatch_pending(display_) < 0) return false;
  // The result is ignored: a full socket is no breakage, and what stays queued goes out with a
  // later flush.
  wl_display_flush(display_);
  return !broken();
}

}  // namespace companion::wayland
