#pragma once
// sway's IPC socket ($SWAYSOCK): one request, one reply, each bounded by a deadline.

#include "Companion/Wayland/Connection.h"
#include "Platform/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>

namespace companion::sway {

enum class IpcMessage : std::uint32_t {
  runCommand = 0,
  getWorkspaces = 1,
  subscribe = 2,
  getOutputs = 3,
  getTree = 4,
  getVersion = 7
};

class SwayIpc {
 public:
  explicit SwayIpc(std::string socketPath) : path_(std::move(socketPath)) {}

  // The reply's JSON text; nullopt with `error` set when sway cannot be
  // reached or does not answer by `deadline`. Reconnects once when the
  // socket was closed since the last request.
  std::optional<std::string> request(IpcMessage type, const std::string& payload, wayland::Deadline deadline,
                                     std::string& error);

  // Turns this connection into one that sway sends the events named in
  // `events` (a JSON array, e.g. ["window"]) to; false with `error` set when it refuses.
  bool subscribe(const std::string& events, wayland::Deadline deadline, std::string& error);
  // Readable when events have come (after subscribe); -1 while not connected.
  int fileDescriptor() const { return socket_.get(); }
  // Reads every event that has come, without waiting: how many were complete,
  // or nullopt once sway has closed the connection.
  std::optional<int> takeEvents();

 private:
  bool connect(wayland::Deadline deadline, std::string& error);
  std::optional<std::string> exchange(IpcMessage type, const std::string& payload, wayland::Deadline deadline,
                                      std::string& error);

  std::string path_;
  platform::FileDescriptor socket_;
  bool closedByPeer_ = false;
  std::string
      pending_;  // bytes of events not yet complete  // the last exchange failed because sway had closed the connection
};

}  // namespace companion::sway
