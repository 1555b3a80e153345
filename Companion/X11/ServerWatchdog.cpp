/*
 * Puts a time limit on waits for the X server. The first guard sets a deadline through arm(), the
 * last one clears it in disarm(), and a thread in watch() sleeps until the deadline passes, then
 * shuts the socket down so that waits inside XCB end. One mutex covers the guard count, the
 * deadline and the flags. While connecting there is no socket to shut down yet, so connectWithin()
 * connects on a detached thread and gives up waiting instead.
 */
#include "Companion/X11/ServerWatchdog.h"

#include <sys/socket.h>

namespace companion {

ServerWatchdog::ServerWatchdog(xcb_connection_t* connection)
    : socket_(xcb_get_file_descriptor(connection)), thread_([this] { watch(); }) {}

ServerWatchdog::~ServerWatchdog() {
  {
    const std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

bool ServerWatchdog::fired() const {
  const std::lock_guard lock(mutex_);
  return fired_;
}

void ServerWatchdog::arm() {
  {
    const std::lock_guard lock(mutex_);
    if (guards_++ > 0) return;
    deadline_ = platform::Deadline::after(serverAnswerTime);
  }
  changed_.notify_one();
}

// The watcher is not woken: it times out on the old deadline, finds none set, and waits on.
void ServerWatchdog::disarm() {
  const std::lock_guard lock(mutex_);
  if (--guards_ == 0) deadline_.reset();
}

void ServerWatchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!quitting_) {
    if (!deadline_) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline_->when()) == std::cv_status::timeout && deadline_ &&
               deadline_->passed()) {
      ::shutdown(socket_, SHUT_RDWR);
      fired_ = true;
      // Cleared so that it does not fire again while guards are still held.
      deadline_.reset();
    }
  }
}

platform::Result<ServerConnection> connectWithin(const std::string& display,
                                                 const std::optional<XCredentials>& credentials) {
  // Shared with the connecting thread, which may outlive this call.
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, display, credentials] {
    int number = 0;
    xcb_connection_t* connection = nullptr;
    if (credentials) {
      XCredentials given = *credentials;  // libxcb takes non-const pointers
      xcb_auth_info_t auth{static_cast<int>(given.name.size()), given.name.data(), static_cast<int>(given.data.size()),
                           given.data.data()};
      connection = xcb_connect_to_display_with_auth_info(display.c_str(), &auth, &number);
    } else {
      connection = xcb_connect(display.c_str(), &number);
    }
    const std::lock_guard lock(attempt->mutex);
    // The caller has given up, so this thread is the connection's only owner. Both flags change
    // under the mutex, so exactly one side ends up with it.
    if (attempt->abandoned) {
      xcb_disconnect(connection);
      return;
    }
    attempt->connection = connection;
    attempt->screen = number;
    attempt->finished = true;
    attempt->done.notify_one();
  }).detach();

  std::unique_lock lock(attempt->mutex);
  if (!attempt->done.wait_until(lock, platform::Deadline::after(serverAnswerTime).when(),
                                [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    return platform::failure(serverDidNotAnswer);
  }
  return ServerConnection{attempt->connection, attempt->screen};
}

}  // namespace companion
