#pragma once
// One connection to a Wayland compositor. Every wait on the compositor is
// bounded: a compositor that stops answering costs a deadline, never a hang.

#include "Platform/Deadline.h"
#include "Platform/Result.h"

#include <wayland-client.h>

#include <functional>
#include <memory>
#include <string>

namespace companion::wayland {

using platform::Deadline;

class Connection {
 public:
  // Connects to the display named `name` ("wayland-1", or an absolute socket
  // path); fails when there is none.
  static platform::Result<std::unique_ptr<Connection>> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  int fileDescriptor() const { return wl_display_get_fd(display_); }
  const std::string& name() const { return name_; }
  bool broken() const { return wl_display_get_error(display_) != 0; }

  // Sends what is queued, reads and dispatches events until `done` holds.
  // Fails when the deadline passes first or the connection breaks.
  platform::Result<> dispatchUntil(const std::function<bool()>& done, Deadline deadline);
  // Waits until the compositor has handled every request sent so far.
  platform::Result<> roundtrip(Deadline deadline);
  // Dispatches the events that have arrived, without waiting; false once the connection is broken.
  bool dispatchPending();
  // Sends what is queued, without waiting for an answer.
  platform::Result<> flush(Deadline deadline);

 private:
  Connection(wl_display* display, std::string name) : display_(display), name_(std::move(name)) {}
  std::string brokenMessage() const;

  wl_display* display_;
  std::string name_;
};

}  // namespace companion::wayland
